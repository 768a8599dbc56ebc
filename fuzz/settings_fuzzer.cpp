// The settings reader on arbitrary file contents: it never crashes, fails
// only with "invalid settings file", never rewrites a file that exists,
// refuses a file that is too large or too deeply nested before parsing it,
// never lets through one that the parser finds nested deeper than the
// pre-scan measured, refuses a file where any spelling of a key holds
// something else than an integer (a boolean for the lock switches), and
// otherwise takes a key spelled exactly as written. A file that reads is then
// given new lock settings: it reads back with them and with every other
// value as it was.
#include <toml++/toml.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/config/config.h"
#include "backend/core/modules/config/settings_bounds.h"
#include "backend/core/modules/config/toml_text.h"
#include "fuzz/support.h"

namespace {

using namespace nivra;

const std::filesystem::path& SettingsPath() {
  static const std::filesystem::path path = [] {
    std::filesystem::path dir = fuzz::ScratchDir() / "config";
    std::filesystem::create_directories(dir);
    authutils::configFileLookup = [dir](std::string_view relative) -> Result<std::filesystem::path> {
      return dir / relative;
    };
    return authutils::GetConfigFilePath(config::kConfigFileName);
  }();
  return path;
}

// How many arrays and tables below the root the deepest node sits in, walked
// without recursion.
std::size_t ParsedDepth(const toml::table& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const toml::node*, std::size_t>> pending;
  for (const auto& [key, value] : root) pending.emplace_back(&value, 0);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (const toml::table* table = node->as_table()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& [key, value] : *table) pending.emplace_back(&value, depth + 1);
    } else if (const toml::array* array = node->as_array()) {
      deepest = std::max(deepest, depth + 1);
      for (const toml::node& element : *array) pending.emplace_back(&element, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  fuzz::WriteFile(SettingsPath(), text);
  auto settings = config::ReadConfig();
  if (!settings) FUZZ_CHECK(settings.error() == config::ErrInvalidSettings);
  FUZZ_CHECK(fuzz::ReadFile(SettingsPath()) == text);

  // The encoding that makes the text safe to parse leaves every ASCII byte
  // where it was, leaves no character TOML++ cannot classify, and changes
  // nothing in a text without those and without its marker.
  std::string encoded = config::EncodeUnclassified(text);
  std::string asciiBefore, asciiAfter;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) asciiBefore += c;
  }
  for (char c : encoded) {
    if (static_cast<unsigned char>(c) < 0x80) asciiAfter += c;
  }
  FUZZ_CHECK(asciiBefore == asciiAfter);
  bool needed = false;
  for (std::size_t i = 0; i + 1 < encoded.size(); ++i) {
    // Every unclassified character is two or three bytes long.
    auto b0 = static_cast<unsigned char>(encoded[i]), b1 = static_cast<unsigned char>(encoded[i + 1]);
    if (b0 >= 0xC2 && b0 <= 0xDF && (b1 & 0xC0) == 0x80) {
      FUZZ_CHECK(!config::IsUnclassified(char32_t(b0 & 0x1F) << 6 | (b1 & 0x3F)));
    }
    if ((b0 & 0xF0) == 0xE0 && i + 2 < encoded.size() && (b1 & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(encoded[i + 2]) & 0xC0) == 0x80) {
      char32_t c = char32_t(b0 & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | (encoded[i + 2] & 0x3F);
      FUZZ_CHECK(c < 0x800 || !config::IsUnclassified(c));
    }
  }
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    auto b0 = static_cast<unsigned char>(text[i]);
    needed |= b0 >= 0xC2;
  }
  if (!needed) FUZZ_CHECK(encoded == text);

  // Past the bounds the file is refused unparsed; this harness does not
  // parse it either, since that is what overflows the stack.
  if (!config::WithinSettingsBounds(text)) {
    FUZZ_CHECK(!settings.has_value());
    return 0;
  }

  // What the TOML library itself makes of the text, nested no deeper than
  // the pre-scan said.
  toml::table table;
  try {
    table = toml::parse(encoded);
  } catch (const toml::parse_error&) {
    FUZZ_CHECK(!settings.has_value());
    return 0;
  }
  FUZZ_CHECK(ParsedDepth(table) <= config::TomlNestingDepth(text, config::kMaxSettingsNesting));
  const std::pair<std::string_view, std::int64_t config::Config::*> fields[] = {
      {"maxFileSizeBytes", &config::Config::MaxFileSizeBytes},
      {"maxFileCount", &config::Config::MaxFileCount},
      {"defaultPort", &config::Config::Port},
  };
  auto lower = [](std::string_view in) {
    std::string out(in);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  // Every spelling of a key is looked at: one that is not an integer fails
  // the file, exact spelling or not.
  bool anyNotInteger = false;
  for (const auto& [key, value] : table) {
    for (const auto& field : fields) {
      if (lower(key.str()) == lower(field.first) && !value.value_exact<std::int64_t>()) anyNotInteger = true;
    }
    if (lower(key.str()) == "idlelockminutes") {
      auto minutes = value.value_exact<std::int64_t>();
      anyNotInteger |= !minutes || *minutes < 0 || *minutes > config::kMaxIdleLockMinutes;
    }
    if (lower(key.str()) == "lockwithdesktop" || lower(key.str()) == "lockbeforesuspend") {
      anyNotInteger |= !value.value_exact<bool>();
    }
  }
  if (anyNotInteger) {
    FUZZ_CHECK(!settings.has_value());
    return 0;
  }
  FUZZ_CHECK(settings.has_value());
  for (const auto& [key, member] : fields) {
    const toml::node* node = table.get(key);
    if (node == nullptr) continue;
    FUZZ_CHECK((*settings).*member == node->value_exact<std::int64_t>().value());
  }

  const config::LockSettings lock{static_cast<std::int64_t>(size % (config::kMaxIdleLockMinutes + 1)),
                                  (size & 1) != 0, (size & 2) != 0};
  if (!config::WriteLockSettings(lock)) {
    // Only a file that the three new lines would take past its bound.
    FUZZ_CHECK(text.size() + 96 > config::kMaxSettingsBytes);
    return 0;
  }
  auto rewritten = config::ReadConfig();
  FUZZ_CHECK(rewritten.has_value());
  config::Config expected = *settings;
  expected.Lock = lock;
  FUZZ_CHECK(*rewritten == expected);
  return 0;
}
