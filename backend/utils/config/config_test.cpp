/*
 * Tests reading and creating the settings file against a temporary home, through ReadConfig alone.
 * The parameterised suite writes one content per case, compares the outcome and then checks that
 * the file is unchanged; the other tests cover the missing file, edits between two reads, and
 * paths that cannot be used.
 */
#include "backend/utils/config/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"
#include "backend/utils/authutils/path.h"

namespace nivra::config {
namespace {

using testsupport::ReadFileText;
using testsupport::TempHome;
using testsupport::WriteFileText;

// home_ must stay declared before path_, whose initialiser calls it. GoogleTest builds a new
// fixture for each test, so no settings file carries over.
class ConfigTest : public ::testing::Test {
 protected:
  TempHome home_;
  std::filesystem::path path_ = home_.ConfigHome() / "desktop-settings.toml";
};

TEST_F(ConfigTest, MissingFileIsWrittenWithTheDefaultsOwnerOnly) {
  auto config = ReadConfig();
  ASSERT_TRUE(config) << config.error().Text();
  // The six connection limits are not listed, so they take their member initialisers, and the
  // comparison covers them too.
  EXPECT_EQ(*config, (Config{3'000'000'000, 1000, 53320}));
  EXPECT_EQ(ReadFileText(path_),
            "maxFileSizeBytes = 3000000000\nmaxFileCount = 1000\ndefaultPort = 53320\n");
  EXPECT_EQ(testsupport::PermissionBits(path_), 0600u);
}

struct ContentCase {
  const char* name;
  const char* content;
  std::optional<Config> expected;  // nullopt: the file is refused
};

// Inherits the temporary home and adds the case as a parameter, so each ContentCase runs as a test
// of its own.
class ConfigContentTest : public ConfigTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ConfigContentTest, Reads) {
  WriteFileText(path_, GetParam().content);
  auto config = ReadConfig();
  if (GetParam().expected) {
    ASSERT_TRUE(config) << config.error().Text();
    EXPECT_EQ(*config, *GetParam().expected);
  } else {
    // ASSERT rather than EXPECT: the test must stop here if a config came back, because the next
    // line asks for its error.
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), ErrInvalidSettings);
  }
  // An existing file is never rewritten.
  EXPECT_EQ(ReadFileText(path_), GetParam().content);
}

// Expected values with three numbers leave the connection limits at their defaults, so each
// accepted case also checks that absent limits do not read as zero. The lambda makes the case name
// part of the test name.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigContentTest,
    ::testing::Values(
        ContentCase{"OnlyThePort", "defaultPort = 8080\n", Config{0, 0, 8080}},
        ContentCase{"Empty", "", Config{0, 0, 0}},
        ContentCase{"OtherLetterCase", "MaxFileCount = 7\nDEFAULTPORT = 9\n", Config{0, 7, 9}},
        ContentCase{"UnknownKeyIgnored", "maxFileSizeBytes = 5\nmaxFileCount = 6\ndefaultPort = 7\ntheme = \"dark\"\n",
                    Config{5, 6, 7}},
        ContentCase{"KeysInTablesIgnored", "defaultPort = 1\n[extra]\nmaxFileCount = 99\n", Config{0, 0, 1}},
        ContentCase{"ExactSpellingWins", "MAXFILECOUNT = 3\nmaxFileCount = 5\n", Config{0, 5, 0}},
        // Found by the settings fuzzer: a second spelling that is not an
        // integer was ignored when the exact one was there.
        ContentCase{"EverySpellingMustBeAnInteger", "maxFileCount = 5\nMAXFILECOUNT = \"many\"\n", std::nullopt},
        ContentCase{"QuotedPort", "defaultPort = \"8080\"\n", std::nullopt},
        ContentCase{"FractionalLimit", "maxFileCount = 1.5\n", std::nullopt},
        ContentCase{"NotToml", "defaultPort = = 3\n", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// The second read must return 2000, which a value cached by the first read would break.
TEST_F(ConfigTest, EditsTakeEffectAtTheNextRead) {
  WriteFileText(path_, "defaultPort = 1000\n");
  ASSERT_EQ(ReadConfig()->Port, 1000);
  WriteFileText(path_, "defaultPort = 2000\n");
  EXPECT_EQ(ReadConfig()->Port, 2000);
}

TEST_F(ConfigTest, UnreadableOrUnwritableSettingsAreErrorsNotDefaults) {
  // A directory where the file should be can be neither read nor written.
  std::filesystem::create_directories(path_);
  // Opening the directory fails with something other than ErrNotExist, so ReadConfig must not fall
  // back to the defaults.
  auto config = ReadConfig();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), ErrInvalidSettings);

  // The lookup is a global shared by all tests. It is put back right after the call and before the
  // assertions, because a failing ASSERT returns at once and would leave the failing lookup in
  // place for later tests.
  authutils::BaseDirLookup saved = authutils::configFileLookup;
  authutils::configFileLookup = [](std::string_view) -> Result<std::filesystem::path> {
    return Fail(Error("no config home"));
  };
  auto noPath = ReadConfig();
  authutils::configFileLookup = saved;
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error(), ErrInvalidSettings);
}

}  // namespace
}  // namespace nivra::config
