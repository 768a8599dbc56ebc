// Where the program's log goes, decided once at start: standard error and
// nivra.log under $XDG_STATE_HOME/nivra (~/.local/state/nivra by default), at
// the level NIVRA_LOG names (debug, info, warn, error or off; info when unset).
#pragma once

#include <filesystem>
#include <optional>

#include "backend/base/devlog/log.h"

namespace nivra::platform {

struct LogPlace {
  devlog::Level level = devlog::Level::kInfo;
  // Where the log file is, when it could be opened.
  std::optional<std::filesystem::path> file;
};

// Installs the outputs. A log file that cannot be opened, or a NIVRA_LOG
// that names no level, leaves a warning on standard error and the rest
// working.
LogPlace StartLog();

}  // namespace nivra::platform
