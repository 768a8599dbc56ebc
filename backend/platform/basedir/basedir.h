// Base-directory lookups after the XDG Base Directory convention.
//
// A lookup joins a relative path to each candidate base directory in turn and
// takes the first whose parent directory of the joined path exists or can be
// created (missing levels with mode 0700). The environment is read at every
// call, so a changed HOME or XDG variable takes effect at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "backend/base/error.h"

namespace nivra::platform {

inline const Error ErrNoBaseDirectory{"no usable base directory"};

// The user's home directory: $HOME when absolute, else the password database.
std::optional<std::filesystem::path> HomeDir();

// Candidates in order. Data: XDG_DATA_HOME when absolute, else
// ~/.local/share; then XDG_DATA_DIRS, else /usr/local/share and /usr/share.
// Config: XDG_CONFIG_HOME, else ~/.config; then XDG_CONFIG_DIRS, else
// /etc/xdg. Cache: XDG_CACHE_HOME, else ~/.cache, and nothing further.
std::vector<std::filesystem::path> DataCandidates();
std::vector<std::filesystem::path> ConfigCandidates();
std::vector<std::filesystem::path> CacheCandidates();

// The user's state directory: XDG_STATE_HOME when absolute, else
// ~/.local/state. Not created here.
std::optional<std::filesystem::path> StateHome();

// The first usable `candidate / relative`, or ErrNoBaseDirectory.
Result<std::filesystem::path> FindInCandidates(const std::vector<std::filesystem::path>& candidates,
                                               const std::filesystem::path& relative);

// The user's Documents directory: XDG_DOCUMENTS_DIR when absolute, else the
// DOCUMENTS entry of user-dirs.dirs in the config home, else ~/Documents.
// Not created here.
Result<std::filesystem::path> DocumentsDir();

Result<std::filesystem::path> DataFile(std::string_view relative);
Result<std::filesystem::path> ConfigFile(std::string_view relative);
Result<std::filesystem::path> CacheFile(std::string_view relative);

}  // namespace nivra::platform
