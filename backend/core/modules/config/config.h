// The settings file "desktop-settings.toml" in the config home: the largest
// file a peer may send, the most files in one batch, the port the page
// proposes for the server, the server's connection limits, and when the vault
// locks by itself. Created with the defaults when missing; after that only the
// settings screen rewrites it, and only the keys it changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/base/error.h"

namespace nivra::config {

// When the vault locks by itself. An absent key reads as its default.
struct LockSettings {
  // Minutes without input in the window; 0 never locks.
  std::int64_t IdleLockMinutes = 10;  // idleLockMinutes, 0 to 1440
  bool LockWithDesktop = true;        // lockWithDesktop: the desktop session locks its screen
  bool LockBeforeSuspend = true;      // lockBeforeSuspend: the machine is about to suspend

  friend bool operator==(const LockSettings&, const LockSettings&) = default;
};

inline constexpr std::int64_t kMaxIdleLockMinutes = 24 * 60;

struct Config {
  std::int64_t MaxFileSizeBytes = 0;  // TOML key maxFileSizeBytes
  std::int64_t MaxFileCount = 0;      // TOML key maxFileCount
  std::int64_t Port = 0;              // TOML key defaultPort

  // The server's connection limits. Unlike the three above, an absent key
  // reads as its default, and a value out of its range makes the file
  // invalid.
  std::int64_t MaxConnections = 4096;           // maxConnections, 1 to 1,000,000
  std::int64_t MaxConnectionsPerAddress = 64;   // maxConnectionsPerAddress, 1 to 1,000,000
  std::int64_t HandshakeTimeoutSeconds = 15;    // handshakeTimeoutSeconds, 1 to 3600
  std::int64_t HeaderTimeoutSeconds = 30;       // headerTimeoutSeconds, 1 to 3600
  std::int64_t BodyTimeoutSeconds = 60;         // bodyTimeoutSeconds, 1 to 3600
  std::int64_t KeepAliveTimeoutSeconds = 30;    // keepAliveTimeoutSeconds, 1 to 3600

  LockSettings Lock{};

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr Config kDefaultConfig{3'000'000'000, 1000, 53320};
inline constexpr std::string_view kConfigFileName = "desktop-settings.toml";

// A settings file that cannot be read, is not valid TOML or holds a value
// that is not an integer (or not within its range), and a default file that
// cannot be written.
inline const Error ErrInvalidSettings{"invalid settings file"};

inline const Error ErrIdleLockMinutesOutOfRange{"idle lock must be 0 to 1440 minutes"};

// Reads the file anew at every call. A missing file is written with the
// defaults, which are returned without reading it back. Keys match without
// regard to letter case; the first three keys read as zero when absent, not
// as their default.
Result<Config> ReadConfig();

// Writes the three default lines, creating the file with mode 0600.
Status WriteDefaultConfig();

// Sets the three lock keys in the file, keeping every other byte of it, and
// replaces the file as one step (a staging file beside it, synced, renamed
// over it, and the directory synced): a crash leaves the old file or the new
// one. A missing file is written with the defaults and the lock keys; a file
// that does not read is left as it is, with ErrInvalidSettings.
Status WriteLockSettings(const LockSettings& settings);

}  // namespace nivra::config
