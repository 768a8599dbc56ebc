// The settings reader on arbitrary file contents: it never crashes, fails
// only with "invalid settings file", never rewrites a file that exists,
// refuses a file where any spelling of a key holds something else than an
// integer, and otherwise takes a key spelled exactly as written.
#include <toml++/toml.h>

#include "backend/utils/authutils/path.h"
#include "backend/utils/config/config.h"
#include "backend/utils/config/toml_text.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  fuzz::WriteFile(SettingsPath(), text);
  auto settings = config::ReadConfig();
  if (!settings) FUZZ_CHECK(settings.error() == config::ErrInvalidSettings);
  FUZZ_CHECK(fuzz::ReadFile(SettingsPath()) == text);

  // The exchange that makes the text safe to parse is its own inverse and
  // leaves every ASCII byte where it was.
  std::string exchanged = config::ExchangeUnclassified(text);
  FUZZ_CHECK(config::ExchangeUnclassified(exchanged) == text);
  std::string asciiBefore, asciiAfter;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) asciiBefore += c;
  }
  for (char c : exchanged) {
    if (static_cast<unsigned char>(c) < 0x80) asciiAfter += c;
  }
  FUZZ_CHECK(asciiBefore == asciiAfter);

  // What the TOML library itself makes of the text.
  toml::table table;
  try {
    table = toml::parse(exchanged);
  } catch (const toml::parse_error&) {
    FUZZ_CHECK(!settings.has_value());
    return 0;
  }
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
  return 0;
}
