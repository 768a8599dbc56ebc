/*
 * Reads the settings file into a Config, driven by a table: kFields pairs each key with the member
 * it fills and the range it allows. ReadConfig finds the path, reads the file up to a size limit,
 * checks and parses the text and hands the result to Decode, which looks up each field by name.
 * When the file does not exist, it calls WriteDefaultConfig and returns the defaults instead.
 * Nothing is kept between calls, and failures come back as ErrInvalidSettings, never as defaults.
 */
#include "backend/utils/config/config.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include <toml++/toml.h>

#include "backend/utils/authutils/path.h"
#include "backend/utils/config/settings_bounds.h"
#include "backend/utils/config/toml_text.h"
#include "backend/utils/genericutil/regular_file.h"

namespace nivra::config {
namespace {

// Ties a TOML key to the member it fills, through a pointer to member. Without explicit bounds the
// whole 64-bit range is accepted.
struct Field {
  std::string_view key;
  std::int64_t Config::*member;
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
};

constexpr std::int64_t kMaxCount = 1'000'000;
constexpr std::int64_t kMaxSeconds = 3600;

constexpr std::array<Field, 9> kFields{{
    {"maxFileSizeBytes", &Config::MaxFileSizeBytes},
    {"maxFileCount", &Config::MaxFileCount},
    {"defaultPort", &Config::Port},
    {"maxConnections", &Config::MaxConnections, 1, kMaxCount},
    {"maxConnectionsPerAddress", &Config::MaxConnectionsPerAddress, 1, kMaxCount},
    {"handshakeTimeoutSeconds", &Config::HandshakeTimeoutSeconds, 1, kMaxSeconds},
    {"headerTimeoutSeconds", &Config::HeaderTimeoutSeconds, 1, kMaxSeconds},
    {"bodyTimeoutSeconds", &Config::BodyTimeoutSeconds, 1, kMaxSeconds},
    {"keepAliveTimeoutSeconds", &Config::KeepAliveTimeoutSeconds, 1, kMaxSeconds},
}};

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value for `field`: the key spelled exactly wins over other spellings.
const toml::node* FindField(const toml::table& table, const Field& field) {
  if (const toml::node* exact = table.get(field.key)) return exact;
  const toml::node* found = nullptr;
  // With no exact match, the last match in the table's order wins. The table is sorted by key, not
  // by place in the file, so MaxFileCount beats MAXFILECOUNT wherever the two stand.
  for (const auto& [key, value] : table) {
    if (EqualIgnoringCase(key.str(), field.key)) found = &value;
  }
  return found;
}

Result<Config> Decode(const toml::table& table) {
  // Every spelling of a key holds an integer, the one that is not read too.
  for (const auto& [key, value] : table) {
    for (const Field& field : kFields) {
      // value_exact does not convert, so 1.5, 5.0 and "8080" all fail here, and so does a table
      // that bears one of these names.
      if (EqualIgnoringCase(key.str(), field.key) && !value.value_exact<std::int64_t>()) {
        return Fail(ErrInvalidSettings);
      }
    }
  }
  Config config;
  for (const Field& field : kFields) {
    const toml::node* value = FindField(table, field);
    if (value == nullptr) continue;
    auto integer = value->value_exact<std::int64_t>();
    // The range applies only to the spelling that is read: maxConnections = 0 is refused, 1 is
    // accepted.
    if (!integer || *integer < field.min || *integer > field.max) return Fail(ErrInvalidSettings);
    config.*field.member = *integer;
  }
  return config;
}

}  // namespace

Status WriteDefaultConfig() {
  std::filesystem::path path = authutils::GetConfigFilePath(kConfigFileName);
  if (path.empty()) return Fail(ErrInvalidSettings);
  // The fixed text takes 51 characters and three 64-bit numbers at most 20 each, so 111 at the
  // longest: snprintf never truncates and length is the true size.
  char text[160];
  int length = std::snprintf(text, sizeof text, "maxFileSizeBytes = %lld\nmaxFileCount = %lld\ndefaultPort = %lld\n",
                             static_cast<long long>(kDefaultConfig.MaxFileSizeBytes),
                             static_cast<long long>(kDefaultConfig.MaxFileCount),
                             static_cast<long long>(kDefaultConfig.Port));
  auto file = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!file) return Fail(ErrInvalidSettings);
  // Close is checked as well, since a write error may only show up there.
  if (!file->WriteAll({reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(length)}) ||
      !file->Close()) {
    return Fail(ErrInvalidSettings);
  }
  return Ok();
}

Result<Config> ReadConfig() {
  std::filesystem::path path = authutils::GetConfigFilePath(kConfigFileName);
  if (path.empty()) return Fail(ErrInvalidSettings);

  auto file = OpenRegularFile(path, O_RDONLY);
  if (!file) {
    // Only a missing file leads to writing the defaults. After any other error the file may hold
    // the user's settings, which O_TRUNC would wipe.
    if (file.error() != ErrNotExist) return Fail(ErrInvalidSettings);
    if (auto written = WriteDefaultConfig(); !written) return Fail(written.error());
    return kDefaultConfig;
  }
  // One byte past the limit is enough to know the file is too long.
  std::string text;
  std::array<std::uint8_t, 4096> chunk{};
  while (text.size() <= kMaxSettingsBytes) {
    auto count = file->ReadSome(chunk);
    if (!count) return Fail(ErrInvalidSettings);
    if (*count == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), *count);
  }
  if (!WithinSettingsBounds(text)) return Fail(ErrInvalidSettings);

  toml::table table;
  try {
    table = toml::parse(EncodeUnclassified(text), path.string());
  } catch (const toml::parse_error&) {
    return Fail(ErrInvalidSettings);
  }
  return Decode(table);
}

}  // namespace nivra::config
