// The settings file "desktop-settings.toml" in the config home: the largest
// file a peer may send, the most files in one batch, and the port the page
// proposes for the server. Created with the defaults when missing and never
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

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr Config kDefaultConfig{3'000'000'000, 1000, 53320};
inline constexpr std::string_view kConfigFileName = "desktop-settings.toml";

// A settings file that cannot be read, is not valid TOML or holds a value
// that is not an integer, and a default file that cannot be written.
inline const Error ErrInvalidSettings{"invalid settings file"};

// Reads the file anew at every call. A missing file is written with the
// defaults, which are returned without reading it back. Keys match without
// regard to letter case; absent keys read as zero, not as their default.
Result<Config> ReadConfig();

// Writes the three default lines, creating the file with mode 0600.
Status WriteDefaultConfig();

}  // namespace nivra::config
