// Where the program keeps its data: the vault, the database beside it, the
// temporary directory and the settings file. Every path is computed anew at
// each call; a failed lookup falls back to the working directory instead of
// failing.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "backend/base/error.h"

namespace nivra::authutils {

using BaseDirLookup = std::function<Result<std::filesystem::path>(std::string_view relative)>;

// Replaceable so that tests can make a lookup fail; set at load time to the
// XDG data-file, cache-file and config-file lookups.
extern BaseDirLookup dataFileLookup;
extern BaseDirLookup cacheFileLookup;
extern BaseDirLookup configFileLookup;

std::filesystem::path GetNVaultPath();    // <data home>/Nivra/.nvault, else ./.nvault
std::filesystem::path GetDatabasePath();  // <data home>/Nivra/.nivra.db, else ./.nivra.db
std::filesystem::path GetTempDir();       // <cache home>/Nivra/temp, else ./temp
// <config home>/<name>; the empty path when the lookup fails.
std::filesystem::path GetConfigFilePath(std::string_view name);

}  // namespace nivra::authutils
