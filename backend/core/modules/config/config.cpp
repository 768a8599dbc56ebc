/*
 * Reads the settings file into a Config and rewrites its lock keys. Text passes through three
 * steps in a fixed order: ReadText bounds its length and nesting, Parse turns it into a TOML
 * table, and Decode checks types and ranges. The bounds must come first, because deep nesting can
 * exhaust the parser's stack. Two tables of keys drive the decoding. A rewrite edits the text
 * itself instead of printing the table, then sends the result through the same steps before it
 * replaces the file. No settings are kept between calls.
 */
#include "backend/core/modules/config/config.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include <toml++/toml.h>

#include "backend/base/regular_file.h"
#include "backend/base/replace_file.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/config/settings_bounds.h"
#include "backend/core/modules/config/settings_update.h"
#include "backend/core/modules/config/toml_text.h"

namespace nivra::config {
namespace {

// One integer key, the Config member it fills and its inclusive range. Without a given range, any
// 64-bit integer passes, negative ones too. A null member stands for the value nested in the lock
// settings, which a pointer to a member of Config cannot name.
struct Field {
  std::string_view key;
  std::int64_t Config::*member;
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
};

constexpr std::int64_t kMaxCount = 1'000'000;
constexpr std::int64_t kMaxSeconds = 3600;

// A row here is enough to have a key checked and decoded. Only one row may have a null member,
// since Member sends each such row to IdleLockMinutes.
constexpr std::array<Field, 10> kFields{{
    {"maxFileSizeBytes", &Config::MaxFileSizeBytes},
    {"maxFileCount", &Config::MaxFileCount},
    {"defaultPort", &Config::Port},
    {"maxConnections", &Config::MaxConnections, 1, kMaxCount},
    {"maxConnectionsPerAddress", &Config::MaxConnectionsPerAddress, 1, kMaxCount},
    {"handshakeTimeoutSeconds", &Config::HandshakeTimeoutSeconds, 1, kMaxSeconds},
    {"headerTimeoutSeconds", &Config::HeaderTimeoutSeconds, 1, kMaxSeconds},
    {"bodyTimeoutSeconds", &Config::BodyTimeoutSeconds, 1, kMaxSeconds},
    {"keepAliveTimeoutSeconds", &Config::KeepAliveTimeoutSeconds, 1, kMaxSeconds},
    {"idleLockMinutes", nullptr, 0, kMaxIdleLockMinutes},
}};

// The one integer that sits in the lock settings.
std::int64_t& Member(Config& config, const Field& field) {
  return field.member != nullptr ? config.*field.member : config.Lock.IdleLockMinutes;
}

struct Switch {
  std::string_view key;
  bool LockSettings::*member;
};

constexpr std::array<Switch, 2> kSwitches{{
    {"lockWithDesktop", &LockSettings::LockWithDesktop},
    {"lockBeforeSuspend", &LockSettings::LockBeforeSuspend},
}};

// Folds ASCII letters only and ignores the locale. The lengths are compared first, so the index
// stays inside both texts.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value for `name`: the key spelled exactly wins over other spellings.
const toml::node* FindKey(const toml::table& table, std::string_view name) {
  if (const toml::node* exact = table.get(name)) return exact;
  // Without an exact match the last matching key wins, in the table's sorted order and not the
  // file's. With IDLELOCKMINUTES = 3 and IdleLockMinutes = 4, the second sorts later and gives 4.
  const toml::node* found = nullptr;
  for (const auto& [key, value] : table) {
    if (EqualIgnoringCase(key.str(), name)) found = &value;
  }
  return found;
}

Result<Config> Decode(const toml::table& table) {
  // Every spelling of a key holds a value of its type, the one that is not
  // read too.
  for (const auto& [key, value] : table) {
    for (const Field& field : kFields) {
      // value_exact converts nothing, so 1.5 and "8080" are both refused. Ranges are not looked at
      // in this pass; they apply below, to the spelling that is read.
      if (EqualIgnoringCase(key.str(), field.key) && !value.value_exact<std::int64_t>()) {
        return Fail(ErrInvalidSettings);
      }
    }
    for (const Switch& flag : kSwitches) {
      if (EqualIgnoringCase(key.str(), flag.key) && !value.value_exact<bool>()) return Fail(ErrInvalidSettings);
    }
  }
  // Starts from the member initializers and not from kDefaultConfig, so that an absent port stays
  // 0 while an absent maxConnections stays 4096.
  Config config;
  for (const Field& field : kFields) {
    const toml::node* value = FindKey(table, field.key);
    if (value == nullptr) continue;
    auto integer = value->value_exact<std::int64_t>();
    if (!integer || *integer < field.min || *integer > field.max) return Fail(ErrInvalidSettings);
    Member(config, field) = *integer;
  }
  for (const Switch& flag : kSwitches) {
    // The first pass refused every spelling without a boolean, so the optional holds a value here.
    if (const toml::node* value = FindKey(table, flag.key)) config.Lock.*flag.member = *value->value_exact<bool>();
  }
  return config;
}

std::string DefaultText() {
  // The fixed text takes 51 characters and three 64-bit numbers at most 20 each, 111 in all, so
  // the text is never cut and the returned length is the real one.
  char text[160];
  int length = std::snprintf(text, sizeof text, "maxFileSizeBytes = %lld\nmaxFileCount = %lld\ndefaultPort = %lld\n",
                             static_cast<long long>(kDefaultConfig.MaxFileSizeBytes),
                             static_cast<long long>(kDefaultConfig.MaxFileCount),
                             static_cast<long long>(kDefaultConfig.Port));
  return std::string(text, static_cast<std::size_t>(length));
}

// The file's text, refused unread when it is out of bounds; ErrNotExist when
// there is no file.
Result<std::string> ReadText(const std::filesystem::path& path) {
  auto file = OpenRegularFile(path, O_RDONLY);
  if (!file) {
    if (file.error() == ErrNotExist) return Fail(ErrNotExist);
    return Fail(ErrInvalidSettings);
  }
  // One byte past the limit is enough to know the file is too long.
  std::string text;
  std::array<std::uint8_t, 4096> chunk{};
  // However large the file is, at most the limit and one chunk are held in memory.
  while (text.size() <= kMaxSettingsBytes) {
    auto count = file->ReadSome(chunk);
    if (!count) return Fail(ErrInvalidSettings);
    if (*count == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), *count);
  }
  if (!WithinSettingsBounds(text)) return Fail(ErrInvalidSettings);
  return text;
}

Result<toml::table> Parse(std::string_view text, const std::filesystem::path& path) {
  try {
    // ASCII passes through the encoding unchanged, so the keys that Decode looks for keep their
    // names in the table.
    return toml::parse(EncodeUnclassified(text), path.string());
  } catch (const toml::parse_error&) {
    return Fail(ErrInvalidSettings);
  }
}

}  // namespace

Status WriteDefaultConfig() {
  std::filesystem::path path = authutils::GetConfigFilePath(kConfigFileName);
  if (path.empty()) return Fail(ErrInvalidSettings);
  const std::string text = DefaultText();
  // O_TRUNC empties a file that is already there, so ReadConfig comes here only after ErrNotExist.
  auto file = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!file) return Fail(ErrInvalidSettings);
  // Close is checked too, because some file systems report a failed write only then.
  if (!file->WriteAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) || !file->Close()) {
    return Fail(ErrInvalidSettings);
  }
  return Ok();
}

Result<Config> ReadConfig() {
  std::filesystem::path path = authutils::GetConfigFilePath(kConfigFileName);
  if (path.empty()) return Fail(ErrInvalidSettings);

  auto text = ReadText(path);
  if (!text) {
    // Only a missing file leads to defaults. Any other failure is returned, so a damaged file is
    // not overwritten.
    if (text.error() != ErrNotExist) return Fail(text.error());
    if (auto written = WriteDefaultConfig(); !written) return Fail(written.error());
    return kDefaultConfig;
  }
  auto table = Parse(*text, path);
  if (!table) return Fail(table.error());
  return Decode(*table);
}

Status WriteLockSettings(const LockSettings& settings) {
  if (settings.IdleLockMinutes < 0 || settings.IdleLockMinutes > kMaxIdleLockMinutes) {
    return Fail(ErrIdleLockMinutesOutOfRange);
  }
  std::filesystem::path path = authutils::GetConfigFilePath(kConfigFileName);
  if (path.empty()) return Fail(ErrInvalidSettings);

  auto text = ReadText(path);
  if (!text) {
    if (text.error() != ErrNotExist) return Fail(text.error());
    text = DefaultText();
  }
  auto table = Parse(*text, path);
  if (!table) return Fail(table.error());
  auto before = Decode(*table);
  if (!before) return Fail(before.error());

  // Each entry carries the node that is read for its key now, or null when the key is absent.
  // FindKey makes the same choice as Decode, so the spelling that gets changed is the one that
  // counts. The nodes point into the table, which must outlive the call below.
  const std::array<TopLevelValue, 3> values{{
      {"idleLockMinutes", std::to_string(settings.IdleLockMinutes), FindKey(*table, "idleLockMinutes")},
      {"lockWithDesktop", settings.LockWithDesktop ? "true" : "false", FindKey(*table, "lockWithDesktop")},
      {"lockBeforeSuspend", settings.LockBeforeSuspend ? "true" : "false", FindKey(*table, "lockBeforeSuspend")},
  }};
  auto updated = SetTopLevelValues(*text, values);
  if (!updated) return Fail(updated.error());

  // What is written must read back as the old settings with the new lock
  // keys, or nothing is written at all.
  Config expected = *before;
  expected.Lock = settings;
  auto reread = Parse(*updated, path);
  // The new lines can push a file that was just within the bounds past them, and the next read
  // would then refuse it.
  if (!reread || !WithinSettingsBounds(*updated)) return Fail(ErrInvalidSettings);
  auto after = Decode(*reread);
  if (!after || *after != expected) return Fail(ErrInvalidSettings);

  if (auto replaced = ReplaceFile(path, {reinterpret_cast<const std::uint8_t*>(updated->data()), updated->size()});
      !replaced) {
    return Fail(Error::Describe(ErrInvalidSettings, "cannot write the settings file: " + replaced.error().Text()));
  }
  return Ok();
}

}  // namespace nivra::config
