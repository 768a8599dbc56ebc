/*
 * Builds each path by passing a relative name to one of three replaceable lookups, read at every
 * call, so replacing one affects later calls at once.
 */
#include "backend/core/modules/auth/authutils/path.h"

#include "backend/platform/basedir/basedir.h"

namespace nivra::authutils {

BaseDirLookup dataFileLookup = platform::DataFile;
BaseDirLookup cacheFileLookup = platform::CacheFile;
BaseDirLookup configFileLookup = platform::ConfigFile;

namespace {

// The lookup's error is dropped here: callers see only the fallback.
std::filesystem::path LookupOr(const BaseDirLookup& lookup, std::string_view relative,
                               std::filesystem::path fallback) {
  auto found = lookup(relative);
  return found ? *found : fallback;
}

}  // namespace

std::filesystem::path GetNVaultPath() { return LookupOr(dataFileLookup, "Nivra/.nvault", ".nvault"); }

std::filesystem::path GetDatabasePath() {
  return LookupOr(dataFileLookup, "Nivra/.nivra.db", ".nivra.db");
}

std::filesystem::path GetTempDir() { return LookupOr(cacheFileLookup, "Nivra/temp", "temp"); }

// Has no working-directory fallback, so an empty result tells callers the lookup failed.
std::filesystem::path GetConfigFilePath(std::string_view name) {
  return LookupOr(configFileLookup, name, {});
}

}  // namespace nivra::authutils
