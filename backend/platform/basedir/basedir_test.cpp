/*
 * Checks the directory lookups against a temporary home whose variables each test sets before
 * calling the function under test. The candidate lists are compared from a table of cases, without
 * touching the disk. The file lookups are then run for their effects: which directories get
 * created, which base is chosen when an earlier one is blocked, and which error comes back when
 * none is left.
 */
#include "backend/platform/basedir/basedir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::PermissionBits;
using testsupport::TempHome;

struct CandidateCase {
  const char* name;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;  // "~" stands for HOME
  // A pointer to the function under test, called once the variables are set, since the lookup
  // reads the environment at call time.
  std::vector<fs::path> (*candidates)();
  std::vector<std::string> expected;
};

class CandidatesTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidatesTest, FollowTheConvention) {
  TempHome home;
  std::string h = home.Home().string();
  for (const auto& [name, value] : GetParam().env) home.SetEnv(name, value);
  std::vector<fs::path> expected;
  for (const auto& entry : GetParam().expected) {
    // With a home of /tmp/h, ~/.config becomes /tmp/h/.config; the table can't spell this out
    // because the home is known only at run time.
    expected.push_back(entry.starts_with("~") ? fs::path(h + entry.substr(1)) : fs::path(entry));
  }
  EXPECT_EQ(GetParam().candidates(), expected);
}

// The case names become test names, which must be unique and made of letters, digits or
// underscores, so a new name can't contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Xdg, CandidatesTest,
    ::testing::Values(
        CandidateCase{"DataDefaults",
                      {{"XDG_DATA_HOME", std::nullopt}, {"XDG_DATA_DIRS", std::nullopt}},
                      DataCandidates,
                      {"~/.local/share", "/usr/local/share", "/usr/share"}},
        CandidateCase{"DataFromVariables",
                      {{"XDG_DATA_HOME", "/d/home"}, {"XDG_DATA_DIRS", "/d/one:relative:/d/two"}},
                      DataCandidates,
                      {"/d/home", "/d/one", "/d/two"}},
        CandidateCase{"RelativeDataHomeIsIgnored",
                      {{"XDG_DATA_HOME", "rel/data"}, {"XDG_DATA_DIRS", std::nullopt}},
                      DataCandidates,
                      {"~/.local/share", "/usr/local/share", "/usr/share"}},
        CandidateCase{"ConfigDefaults",
                      {{"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CONFIG_DIRS", std::nullopt}},
                      ConfigCandidates,
                      {"~/.config", "/etc/xdg"}},
        CandidateCase{"ConfigFromVariables",
                      {{"XDG_CONFIG_HOME", "/c/home"}, {"XDG_CONFIG_DIRS", "/c/sys"}},
                      ConfigCandidates,
                      {"/c/home", "/c/sys"}},
        CandidateCase{"CacheHasOnlyTheUserBase",
                      {{"XDG_CACHE_HOME", std::nullopt}},
                      CacheCandidates,
                      {"~/.cache"}},
        CandidateCase{"CacheFromVariable", {{"XDG_CACHE_HOME", "/k"}}, CacheCandidates, {"/k"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StateHomeTest, FollowsTheVariableElseTheHome) {
  TempHome home;
  struct Case {
    std::optional<std::string> variable;
    fs::path expected;
  };
  // A relative value must give the same result as an unset one.
  for (const Case& c : {Case{std::nullopt, home.Home() / ".local/state"}, Case{"/s/state", "/s/state"},
                        Case{"relative/state", home.Home() / ".local/state"}}) {
    home.SetEnv("XDG_STATE_HOME", c.variable);
    EXPECT_EQ(StateHome(), c.expected) << c.variable.value_or("(unset)");
  }
}

TEST(BaseDirTest, DataFileCreatesTheMissingParentsOwnerOnly) {
  TempHome home;
  auto path = DataFile("Nivra/.nvault");
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, home.DataHome() / "Nivra/.nvault");
  EXPECT_EQ(PermissionBits(home.DataHome()), 0700u);
  EXPECT_EQ(PermissionBits(home.DataHome() / "Nivra"), 0700u);
  // The lookup prepares the directory and leaves creating the file to the caller.
  EXPECT_FALSE(fs::exists(*path));
}

TEST(BaseDirTest, FallsThroughToTheNextUsableCandidate) {
  TempHome home;
  // A plain file where the user's base should be cannot take a directory.
  testsupport::WriteFileText(home.Root() / "blocked", "");
  // The parent of the joined path would be blocked/Nivra, which can't be made beneath a plain
  // file, so the lookup has to move on to system.
  home.SetEnv("XDG_DATA_HOME", (home.Root() / "blocked").string());
  home.SetEnv("XDG_DATA_DIRS", (home.Root() / "system").string());
  auto path = DataFile("Nivra/.nivra.db");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.Root() / "system/Nivra/.nivra.db");
}

TEST(BaseDirTest, FailsWhenNoCandidateIsUsable) {
  TempHome home;
  testsupport::WriteFileText(home.Root() / "blocked", "");
  // The cache has no system directories to fall back on, so blocking the user's one leaves nothing
  // usable.
  home.SetEnv("XDG_CACHE_HOME", (home.Root() / "blocked").string());
  auto path = CacheFile("Nivra/temp");
  ASSERT_FALSE(path);
  // The returned error also carries a text naming the path, so this relies on it still comparing
  // equal to the base error.
  EXPECT_EQ(path.error(), ErrNoBaseDirectory);
}

TEST(DocumentsDirTest, FollowsTheVariableThenUserDirsThenHome) {
  TempHome home;
  auto userDirs = home.ConfigHome() / "user-dirs.dirs";
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> userDirsFile;
    fs::path expected;
  };
  // The first case sets both the variable and the file, with different answers, so it shows which
  // one wins.
  const std::vector<Case> cases{
      {"variable", "/docs/here", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/docs/here"},
      {"relative variable is ignored", "docs", std::nullopt, home.Home() / "Documents"},
      {"user-dirs under HOME", std::nullopt, "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
       home.Home() / "Papers"},
      {"user-dirs absolute", std::nullopt, "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n",
       "/srv/docs"},
      {"no entry", std::nullopt, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home.Home() / "Documents"},
      {"nothing at all", std::nullopt, std::nullopt, home.Home() / "Documents"},
  };
  for (const Case& c : cases) {
    home.SetEnv("XDG_DOCUMENTS_DIR", c.variable);
    // The cases share one home, so the file from the case before has to go; removing a file that
    // is not there is no error.
    fs::remove(userDirs);
    if (c.userDirsFile) testsupport::WriteFileText(userDirs, *c.userDirsFile);
    auto dir = DocumentsDir();
    ASSERT_TRUE(dir) << c.name;
    EXPECT_EQ(*dir, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace nivra::platform
