/*
 * Checks the paths twice: with working lookups they lie under a temporary home's XDG directories,
 * and with failing ones they take their fallbacks. The second test swaps the process-wide lookups
 * and must put them back.
 */
#include "backend/core/modules/auth/authutils/path.h"

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra::authutils {
namespace {

namespace fs = std::filesystem;
using testsupport::TempHome;

TEST(DataPathsTest, LieUnderTheXdgHomes) {
  TempHome home;
  EXPECT_EQ(GetNVaultPath(), home.DataHome() / "Nivra/.nvault");
  EXPECT_EQ(GetDatabasePath(), home.DataHome() / "Nivra/.nivra.db");
  EXPECT_EQ(GetTempDir(), home.CacheHome() / "Nivra/temp");
  EXPECT_EQ(GetConfigFilePath("desktop-settings.toml"), home.ConfigHome() / "desktop-settings.toml");
  // The lookups make the parents, the temp directory itself is the key
  // service's to create.
  EXPECT_EQ(testsupport::PermissionBits(home.DataHome() / "Nivra"), 0700u);
  EXPECT_TRUE(fs::is_directory(home.CacheHome() / "Nivra"));
  EXPECT_FALSE(fs::exists(home.CacheHome() / "Nivra/temp"));
}

TEST(DataPathsTest, FailedLookupsFallBackToTheWorkingDirectory) {
  TempHome home;
  BaseDirLookup failing = [](std::string_view) -> Result<fs::path> { return Fail(Error("no base")); };
  // A tuple of references to the three globals, not a copy: assigning to it replaces the lookups
  // themselves. The copies to restore are in `original`.
  auto saved = std::tie(dataFileLookup, cacheFileLookup, configFileLookup);
  auto original = std::make_tuple(dataFileLookup, cacheFileLookup, configFileLookup);
  saved = std::make_tuple(failing, failing, failing);

  EXPECT_EQ(GetNVaultPath(), fs::path(".nvault"));
  EXPECT_EQ(GetDatabasePath(), fs::path(".nivra.db"));
  EXPECT_EQ(GetTempDir(), fs::path("temp"));
  EXPECT_EQ(GetConfigFilePath("desktop-settings.toml"), fs::path());
  // Reached even when a check above fails, since EXPECT does not return early; otherwise later
  // tests in this process would inherit the failing lookups.
  saved = original;
}

}  // namespace
}  // namespace nivra::authutils
