// The settings file "desktop-settings.toml" in the config home: the largest
// file a peer may send, the most files in one batch, the port the page
// proposes for the server, and the server's connection limits. Created with the defaults when missing and never
// rewritten after that; there is no settings screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/utils/genericutil/error.h"

namespace nivra::config {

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

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr Config kDefaultConfig{3'000'000'000, 1000, 53320};
inline constexpr std::string_view kConfigFileName = "desktop-settings.toml";

// A settings file that cannot be read, is not valid TOML or holds a value
// that is not an integer (or not within its range), and a default file that
// cannot be written.
inline const Error ErrInvalidSettings{"invalid settings file"};

// Reads the file anew at every call. A missing file is written with the
// defaults, which are returned without reading it back. Keys match without
// regard to letter case; the first three keys read as zero when absent, not
// as their default.
Result<Config> ReadConfig();

// Writes the three default lines, creating the file with mode 0600.
Status WriteDefaultConfig();

}  // namespace nivra::config
