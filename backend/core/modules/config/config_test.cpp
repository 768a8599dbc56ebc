/*
 * Checks the settings reader, the writer of the lock keys, and the two helpers that guard the TOML
 * parser. Most tests put a literal file into a temporary config home, call ReadConfig or
 * WriteLockSettings, and compare the decoded values, the error and the bytes left on disk. The
 * helpers are also tested alone: the nesting count against hand-counted texts, and the character
 * encoding over whole ranges of code points. The last test kills a child process in the middle of
 * a write, to show that the old file survives.
 */
#include "backend/core/modules/config/config.h"
#include "backend/core/modules/config/settings_bounds.h"
#include "backend/core/modules/config/toml_text.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "backend/core/modules/auth/authutils/path.h"
#include "backend/testsupport/temp_home.h"
#include "backend/base/utf8.h"

namespace nivra::config {
namespace {

using testsupport::ReadFileText;
using testsupport::TempHome;
using testsupport::WriteFileText;

// path_ is computed from home_, so it has to be declared after it.
class ConfigTest : public ::testing::Test {
 protected:
  TempHome home_;
  std::filesystem::path path_ = home_.ConfigHome() / "desktop-settings.toml";
};

TEST_F(ConfigTest, MissingFileIsWrittenWithTheDefaultsOwnerOnly) {
  auto config = ReadConfig();
  ASSERT_TRUE(config) << config.error().Text();
  // The members not named here take their own initializers, so this also checks the connection
  // limits and lock settings. ReadConfig returns the defaults without reading them back, which is
  // why the file's text is compared separately.
  EXPECT_EQ(*config, (Config{3'000'000'000, 1000, 53320}));
  EXPECT_EQ(ReadFileText(path_),
            "maxFileSizeBytes = 3000000000\nmaxFileCount = 1000\ndefaultPort = 53320\n");
  EXPECT_EQ(testsupport::PermissionBits(path_), 0600u);
}

// The expected Config is filled by position: file size, file count, port, the six connection
// limits, then the lock settings in their own braces. Adding or moving a member of Config shifts
// the meaning of these rows.
struct ContentCase {
  const char* name;
  const char* content;
  std::optional<Config> expected;  // nullopt: the file is refused
};

class ConfigContentTest : public ConfigTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ConfigContentTest, Reads) {
  WriteFileText(path_, GetParam().content);
  auto config = ReadConfig();
  if (GetParam().expected) {
    ASSERT_TRUE(config) << config.error().Text();
    EXPECT_EQ(*config, *GetParam().expected);
  } else {
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), ErrInvalidSettings);
  }
  // Reading never rewrites an existing file.
  EXPECT_EQ(ReadFileText(path_), GetParam().content);
}

// Rows that stop after the port leave the rest at their defaults, while an absent size, count or
// port reads as 0. The range rows use values at the ends, such as 1 and 3600 seconds, which pass,
// and values outside, such as 0 connections or 1441 minutes, which make the whole file invalid.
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
        // Found by the settings fuzzer: TOML++ 3.3 asks whether a character
        // such as 'é' after a line-ending backslash is whitespace and reaches
        // undefined behaviour (reported by UBSan in the fuzzing build).
        ContentCase{"NonAsciiAfterLineEndingBackslash",
                    "note = \"\"\"Caf \\\n   \xC3\xA9 \xD0\x9E \xE3\x80\x81 \xEF\xBB\x80\"\"\"\ndefaultPort = 7\n",
                    Config{0, 0, 7}},
        ContentCase{"NonAsciiAfterAValue", "defaultPort = 7\xD0\x9E\n", std::nullopt},
        // Keys that differ stay different after the encoding: one that is
        // an unclassified character, one that looks like its encoding, the
        // marker alone and the second character alone.
        ContentCase{"EncodedKeysStayDistinct",
                    "\"\xC2\xA1\" = 1\n\"\xF3\xB0\x80\x80\xF3\xB0\x80\x81\" = 2\n\"\xF3\xB0\x80\x80\" = 3\n"
                    "\"\xF3\xB0\x80\x81\" = 4\nmaxFileCount = 9\n",
                    Config{0, 9, 0}},
        ContentCase{"InvalidUtf8", "defaultPort = 7 # \xC3\n", std::nullopt},
        ContentCase{"QuotedPort", "defaultPort = \"8080\"\n", std::nullopt},
        ContentCase{"FractionalLimit", "maxFileCount = 1.5\n", std::nullopt},
        ContentCase{"NotToml", "defaultPort = = 3\n", std::nullopt},
        ContentCase{"ConnectionLimits",
                    "maxConnections = 100\nmaxConnectionsPerAddress = 5\nhandshakeTimeoutSeconds = 1\n"
                    "headerTimeoutSeconds = 2\nbodyTimeoutSeconds = 3600\nKEEPALIVETIMEOUTSECONDS = 4\n",
                    Config{0, 0, 0, 100, 5, 1, 2, 3600, 4}},
        ContentCase{"ConnectionLimitsAbsentReadAsTheirDefaults", "defaultPort = 7\n",
                    Config{0, 0, 7, 4096, 64, 15, 30, 60, 30}},
        ContentCase{"NoConnectionsAllowed", "maxConnections = 0\n", std::nullopt},
        ContentCase{"NegativeTimeout", "bodyTimeoutSeconds = -1\n", std::nullopt},
        ContentCase{"TimeoutOfDays", "headerTimeoutSeconds = 86400\n", std::nullopt},
        ContentCase{"TimeoutAsText", "keepAliveTimeoutSeconds = \"30\"\n", std::nullopt},
        ContentCase{"LockSettings", "IDLELOCKMINUTES = 0\nlockWithDesktop = false\nlockBeforeSuspend = true\n",
                    Config{0, 0, 0, 4096, 64, 15, 30, 60, 30, {0, false, true}}},
        ContentCase{"LockSettingsAbsentReadAsTheirDefaults", "defaultPort = 7\n",
                    Config{0, 0, 7, 4096, 64, 15, 30, 60, 30, {10, true, true}}},
        ContentCase{"IdleLockOfADayAndAMinute", "idleLockMinutes = 1441\n", std::nullopt},
        ContentCase{"IdleLockNegative", "idleLockMinutes = -1\n", std::nullopt},
        ContentCase{"LockSwitchAsANumber", "lockWithDesktop = 1\n", std::nullopt},
        ContentCase{"LockSwitchInAnotherSpellingAsText", "lockBeforeSuspend = true\nLOCKBEFORESUSPEND = \"no\"\n",
                    std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConfigTest, EditsTakeEffectAtTheNextRead) {
  WriteFileText(path_, "defaultPort = 1000\n");
  // Two reads in one process must differ after the edit, which fails as soon as ReadConfig keeps
  // an earlier result.
  ASSERT_EQ(ReadConfig()->Port, 1000);
  WriteFileText(path_, "defaultPort = 2000\n");
  EXPECT_EQ(ReadConfig()->Port, 2000);
}

TEST_F(ConfigTest, UnreadableOrUnwritableSettingsAreErrorsNotDefaults) {
  // A directory where the file should be can be neither read nor written.
  std::filesystem::create_directories(path_);
  auto config = ReadConfig();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), ErrInvalidSettings);

  // The lookup is a variable shared by the whole process, so the old one is kept to be put back.
  authutils::BaseDirLookup saved = authutils::configFileLookup;
  authutils::configFileLookup = [](std::string_view) -> Result<std::filesystem::path> {
    return Fail(Error("no config home"));
  };
  auto noPath = ReadConfig();
  // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
  // would then run without a config home.
  authutils::configFileLookup = saved;
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error(), ErrInvalidSettings);
}

// `unit` written `times` times between `before` and `after`.
std::string Repeated(std::string_view before, std::string_view unit, std::size_t times, std::string_view after) {
  std::string text(before);
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text += after;
}

TEST_F(ConfigTest, LargeOrDeeplyNestedFilesAreRefusedBeforeTheyAreParsed) {
  struct Case {
    const char* name;
    std::string content;
    bool accepted;
  };
  // The two texts that are 40,000 levels deep are also about 80 KB long, so they break both
  // bounds; the short rows test the nesting alone. "a" followed by eight times ".a" has eight dots
  // and depth 8. In the nested calls the inner Repeated writes the opening brackets and the outer
  // one the closing ones. For the length rows, the first line has 16 bytes and the final newline
  // one, so limit minus 17 comment signs fill the file exactly.
  const Case cases[] = {
      // An 80 KB file that ended every unlock with a stack overflow in the
      // TOML parser, once as a dotted key and once as a table header.
      {"DottedKey40000Deep", Repeated("a", ".a", 40'000, " = 1\n"), false},
      {"TableHeader40000Deep", Repeated("[", "a.", 40'000, "a]\n"), false},
      // The deepest a file may go, and one level more.
      {"DottedKey8Deep", Repeated("defaultPort = 7\na", ".a", 8, " = 1\n"), true},
      {"DottedKey9Deep", Repeated("defaultPort = 7\na", ".a", 9, " = 1\n"), false},
      {"ArraysOfTablesAtTheBound", "defaultPort = 7\n[[a.b.c.d]]\nx = 1\n", true},
      {"ArraysOfTablesPastTheBound", "defaultPort = 7\n[[a.b.c.d]]\nx = 1\n[[a.b.c.d.e]]\n", false},
      {"InlineTables9Deep", Repeated(Repeated("defaultPort = 7\nx = ", "{a = ", 9, "1"), "}", 9, "\n"), false},
      {"Arrays9Deep", Repeated(Repeated("defaultPort = 7\nx = ", "[", 9, ""), "]", 9, "\n"), false},
      // Dots and brackets in strings and comments are no nesting.
      {"DotsInStringsAndComments",
       Repeated("defaultPort = 7\n\"a.a.a.a.a.a.a.a.a\" = '[[[[[[[[[[.'\n# ", "a.[{", 20,
                "\nb = \"\"\"\n.[.[.[.[.[.[.[.[.[.[\"\"\"\n"),
       true},
      // Exactly as long as allowed, and one byte longer.
      {"Exactly64KiB", Repeated("defaultPort = 7\n", "#", kMaxSettingsBytes - 17, "\n"), true},
      {"OneByteOver64KiB", Repeated("defaultPort = 7\n", "#", kMaxSettingsBytes - 16, "\n"), false},
  };
  for (const Case& c : cases) {
    WriteFileText(path_, c.content);
    auto config = ReadConfig();
    if (c.accepted) {
      ASSERT_TRUE(config) << c.name << ": " << config.error().Text();
      // Each accepted text sets the port to 7, so this shows that the file was decoded and not
      // replaced by defaults.
      EXPECT_EQ(config->Port, 7) << c.name;
    } else {
      ASSERT_FALSE(config) << c.name;
      EXPECT_EQ(config.error(), ErrInvalidSettings) << c.name;
    }
  }
}

TEST(SettingsBoundsTest, NestingFollowsTheStructureAndSkipsStringsAndComments) {
  struct Case {
    const char* content;
    std::size_t depth;
  };
  // The number is the deepest point reached in the text. In "a = [[1], {b.c = [2]}]" the outer
  // array is level 1, the inline table 2, the dot in b.c 3 and the inner array 4. A table header
  // counts more than its dots: [a] gives 1, [a.b] gives 3 and [a.b.c] gives 5. Levels do not add
  // up from one header to the next, so [a.b] followed by [c] stays at 3.
  const Case cases[] = {
      {"a = 1\nb = 2.5\nc = 1979-05-27T07:32:00.999Z\n", 0},
      {"a.b.c = 1\nd = 1\n", 2},
      {"\"a.b.c\" = 1\n'd.e' = 2\n", 0},
      {"a . \"b.c\" . d = 1\n", 2},
      {"[a]\nb = 1\n", 1},
      {"[a.b.c]\n", 5},
      {"[[a.b]]\nc.d = 1\n", 5},
      {"[a.b]\n[c]\nd = 1\n", 3},
      {"a = [[1], {b.c = [2]}]\n", 4},
      {"a = [\n  1.5,\n  [2],\n  # [[[[\n]\nb = 1\n", 2},
      {"a = {b = 1, c.d = 2}\n", 2},
      {"x = 1 # a.b.c [[[\ny.z = 2\n", 1},
      // A backslash escapes in a basic string and not in a literal one.
      {"a = [\"q\\\"\", [[1]]]\n", 3},
      {"a = ['c:\\', [[1]]]\n", 3},
      // Multi-line strings end at three quotes, taking up to two more along.
      {"a = \"\"\"q\\\"\"\"[[[\"\"\"\nb = 1\n", 0},
      {"a = \"\"\"x\"\"\"\"\"\nb.c = 1\n", 1},
      {"a = '''x\n[[[''''\nb.c = [1]\n", 2},
      {"a = \"\"\nb.c.d = 1\n", 2},
      // A bracket that closes nothing lowers nothing.
      {"]]]]\na = [[1]]\n", 2},
      // A header after a byte-order mark is still a header.
      {"\xEF\xBB\xBF[a.b.c]\n", 5},
  };
  for (const Case& c : cases) {
    // The bound of 100 lies far above every depth listed, so the scan runs to the end and returns
    // the full depth.
    EXPECT_EQ(TomlNestingDepth(c.content, 100), c.depth) << c.content;
  }
  // The scan stops early once past the bound, whatever the length.
  EXPECT_EQ(TomlNestingDepth(Repeated("a", ".a", 1'000'000, ""), 8), 9u);
}

// Every character, as UTF-8.
std::string Utf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

TEST(TomlTextTest, WritesEachUnclassifiedCharacterAsAMarkerAndItsPosition) {
  EXPECT_EQ(EncodeUnclassified(Utf8(0x00A1)), Utf8(0xF0000) + Utf8(0xF0001));
  // Positions count from 0 at U+00A1. U+0499 is 0x3F8 further on and has exactly that position, so
  // there is no gap between the two. U+FEFE has position 3018, far less than its distance from
  // U+00A1, because characters that stay as they are take no position. The marker itself is
  // written twice, which keeps it apart from a marker followed by a position.
  EXPECT_EQ(EncodeUnclassified(Utf8(0x049A - 1)), Utf8(0xF0000) + Utf8(0xF0001 + 0x3F8));
  EXPECT_EQ(EncodeUnclassified(Utf8(0xFEFE)), Utf8(0xF0000) + Utf8(0xF0001 + 3018));
  EXPECT_EQ(EncodeUnclassified(Utf8(0xF0000)), Utf8(0xF0000) + Utf8(0xF0000));
  // Whitespace, characters the table knows and the marker's neighbours stay.
  for (char32_t kept : {0x00A0, 0x3000, 0xFEFF, 0x049A, 0x2C5D, 0x3058, 0xFB25, 0x1680, 0x2028, 0xF0001, 0xEFFFF}) {
    EXPECT_EQ(EncodeUnclassified(Utf8(kept)), Utf8(kept)) << std::hex << static_cast<unsigned>(kept);
  }
  // ASCII, invalid UTF-8, overlong forms and surrogates pass unchanged.
  const std::string untouched = "defaultPort = 7\n\xC2 \xE0\x80\x80 \xED\xA0\x80 \xC0\xA1 \xF4\x90\x80\x80 \xFF";
  EXPECT_EQ(EncodeUnclassified(untouched), untouched);
}

TEST(TomlTextTest, NoTwoTextsEncodeAlikeAndNoEncodingHoldsAnUnclassifiedCharacter) {
  std::vector<char32_t> characters;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    // Surrogates are left out because they have no valid UTF-8 form.
    if (c < 0xD800 || c > 0xDFFF) characters.push_back(c);
  }
  // This range takes in the marker and the characters used for positions; the one for U+FEFE is
  // 0xF0BCB.
  for (char32_t c = 0xF0000; c <= 0xF0C00; ++c) characters.push_back(c);
  std::set<std::string> images;
  for (char32_t c : characters) {
    std::string image = EncodeUnclassified(Utf8(c));
    // insert reports false when the image is already in the set, that is, when two characters
    // encode alike.
    EXPECT_TRUE(images.insert(image).second) << std::hex << static_cast<unsigned>(c);
    // No unclassified character may survive in its own image. The loop below also looks for five
    // fixed ones in every image, in case one character's encoding brings in another.
    EXPECT_FALSE(IsUnclassified(c) && image.find(Utf8(c)) != std::string::npos);
    for (char32_t u : {0x00A1, 0x00E9, 0x2C5E, 0x3057, 0xFEFE}) {
      EXPECT_EQ(image.find(Utf8(u)), std::string::npos) << std::hex << static_cast<unsigned>(c);
    }
  }
  // Texts of two characters among those whose encodings begin alike.
  const char32_t tricky[] = {0x00A1, 0x00A2, 0xF0000, 0xF0001, 0xF0002, 'a'};
  std::set<std::string> pairs;
  for (char32_t a : tricky) {
    // Single characters cannot show whether the border between two encodings is lost, so all 36
    // ordered pairs must differ as well. U+00A1 alone becomes 0xF0000 0xF0001, while the pair
    // 0xF0000, 0xF0001 becomes 0xF0000 0xF0000 0xF0001, because the marker is doubled.
    for (char32_t b : tricky) EXPECT_TRUE(pairs.insert(EncodeUnclassified(Utf8(a) + Utf8(b))).second);
  }
}

struct RewriteCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file yet
  LockSettings settings;
  std::string after;  // the whole file afterwards
};

class LockSettingsRewriteTest : public ConfigTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(LockSettingsRewriteTest, ChangesOnlyTheLockValues) {
  if (GetParam().before) WriteFileText(path_, *GetParam().before);
  ASSERT_TRUE(WriteLockSettings(GetParam().settings));
  EXPECT_EQ(ReadFileText(path_), GetParam().after);
  // The mode must be 0600 whether the file was created or an earlier one was replaced.
  EXPECT_EQ(testsupport::PermissionBits(path_), 0600u);
  auto reread = ReadConfig();
  ASSERT_TRUE(reread) << reread.error().Text();
  EXPECT_EQ(reread->Lock, GetParam().settings);
  // Nothing is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home_.ConfigHome())) ++entries;
  // The write goes through a second file in the same directory; a count of 2 would mean that it
  // was left behind.
  EXPECT_EQ(entries, 1);
}

// The order is that of the values in WriteLockSettings, which is also the order in which absent
// keys are inserted.
const std::string kLockLines = "idleLockMinutes = 5\nlockWithDesktop = false\nlockBeforeSuspend = true\n";

// A key that is present is changed where it stands, and only absent ones are inserted. In
// ValuesReplacedInPlace just lockBeforeSuspend is absent, so it alone appears at the top, while 30
// becomes 5 and the odd spacing stays. In the last row IDLELOCKMINUTES = 3 is left alone, because
// the exact spelling is the one that is read.
INSTANTIATE_TEST_SUITE_P(
    Files, LockSettingsRewriteTest,
    ::testing::Values(
        RewriteCase{"NoFileYet", std::nullopt, {5, false, true},
                    kLockLines + "maxFileSizeBytes = 3000000000\nmaxFileCount = 1000\ndefaultPort = 53320\n"},
        // Comments, blank lines, unknown keys and tables stay; the new keys
        // go below the opening comment, in the top table.
        RewriteCase{"CommentsKeysAndTablesKept",
                    "# my settings\n\ndefaultPort = 8080 # the office\ntheme = \"dark\"\n\n[extra]\nx = 1\n",
                    {5, false, true},
                    "# my settings\n\n" + kLockLines +
                        "defaultPort = 8080 # the office\ntheme = \"dark\"\n\n[extra]\nx = 1\n"},
        // Keys already there keep their spelling, spacing and comment.
        RewriteCase{"ValuesReplacedInPlace", "IdleLockMinutes   =   30 # half an hour\nlockWithDesktop=true\n",
                    {5, false, true},
                    "lockBeforeSuspend = true\nIdleLockMinutes   =   5 # half an hour\nlockWithDesktop=false\n"},
        RewriteCase{"ByteOrderMarkAndCrLf",
                    "\xEF\xBB\xBFidleLockMinutes = 10\r\nlockWithDesktop = true\r\nlockBeforeSuspend = false\r\n",
                    {0, true, true},
                    "\xEF\xBB\xBFidleLockMinutes = 0\r\nlockWithDesktop = true\r\nlockBeforeSuspend = true\r\n"},
        RewriteCase{"NonAsciiTextAround", "note = \"Caf\xC3\xA9 \xD0\x9E\"\nidleLockMinutes = 1 # \xC3\xA9t\xC3\xA9\n",
                    {1440, true, true},
                    "lockWithDesktop = true\nlockBeforeSuspend = true\nnote = \"Caf\xC3\xA9 \xD0\x9E\"\n"
                    "idleLockMinutes = 1440 # \xC3\xA9t\xC3\xA9\n"},
        RewriteCase{"OnlyACommentWithoutNewline", "# nothing yet", {5, false, true}, "# nothing yet\n" + kLockLines},
        RewriteCase{"TheExactSpellingIsTheOneChanged", "IDLELOCKMINUTES = 3\nidleLockMinutes = 4\n",
                    {5, false, true},
                    "lockWithDesktop = false\nlockBeforeSuspend = true\nIDLELOCKMINUTES = 3\nidleLockMinutes = 5\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConfigTest, ASettingsFileThatDoesNotReadOrAValueOutOfBoundsIsNotWritten) {
  // A wrong type in a lock key stops the write even though that key is about to be replaced, since
  // the old text must decode before it is edited.
  for (const char* content : {"idleLockMinutes = \"ten\"\n", "defaultPort = = 3\n", "lockWithDesktop = 0\n"}) {
    WriteFileText(path_, content);
    auto written = WriteLockSettings({5, true, true});
    ASSERT_FALSE(written) << content;
    EXPECT_EQ(written.error(), ErrInvalidSettings);
    EXPECT_EQ(ReadFileText(path_), content);
  }
  WriteFileText(path_, "defaultPort = 7\n");
  // These are the nearest values outside 0 to 1440. The file is valid this time, so the error can
  // only come from the range check.
  for (std::int64_t minutes : {-1, 1441}) {
    auto written = WriteLockSettings({minutes, true, true});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), ErrIdleLockMinutesOutOfRange);
  }
  EXPECT_EQ(ReadFileText(path_), "defaultPort = 7\n");
}

// The process is killed at the rename, after the new text was written and
// synced beside the file: the old file is whole, and the next write works.
TEST_F(ConfigTest, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
  const std::string before = "# mine\ndefaultPort = 8080\nidleLockMinutes = 30\n";
  WriteFileText(path_, before);
  // The write runs in a child, so that the kill does not end the test program. The child leaves
  // through _exit on each path, which keeps it from running the destructors and test reporting it
  // inherited.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Loads the system call number and compares it with the three rename calls. A jump counts the
    // instructions to skip: 2 after the first comparison and 1 after the second both land on the
    // kill, and the third falls into it on a match or skips 1 to the allow. An added instruction
    // changes these counts. All three calls are listed because the C library may use any of them.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // An unprivileged process may install a filter only after setting PR_SET_NO_NEW_PRIVS. If
    // either call fails, exit code 3 tells the parent that the setup failed.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
      ::_exit(3);
    }
    (void)WriteLockSettings({5, false, false});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that never reached a rename exits normally, with 0 or 3, and fails here, so the test
  // cannot pass without the kill.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;
  // The kernel reports a kill by a seccomp filter as SIGSYS, which tells it apart from an ordinary
  // crash.
  EXPECT_EQ(WTERMSIG(status), SIGSYS);

  EXPECT_EQ(ReadFileText(path_), before);
  // The killed child had no chance to clean up, so its staging file is still there.
  std::vector<std::filesystem::path> staged;
  for (const auto& entry : std::filesystem::directory_iterator(home_.ConfigHome())) {
    if (entry.path() != path_) staged.push_back(entry.path());
  }
  ASSERT_EQ(staged.size(), 1u);
  // The staged text is complete: the two absent keys stand below the opening comment and 30 has
  // become 5. The kill therefore came after the writing and before the replacement.
  EXPECT_EQ(ReadFileText(staged[0]), "# mine\nlockWithDesktop = false\nlockBeforeSuspend = false\n"
                                     "defaultPort = 8080\nidleLockMinutes = 5\n");

  auto config = ReadConfig();
  ASSERT_TRUE(config);
  // The leftover file is ignored: 30 comes from the old file, and the two switches it lacks read
  // as true.
  EXPECT_EQ(config->Lock, (LockSettings{30, true, true}));
  // A second write must succeed although the first one's staging file still lies in the directory.
  ASSERT_TRUE(WriteLockSettings({5, false, false}));
  EXPECT_EQ(ReadConfig()->Lock, (LockSettings{5, false, false}));
}

}  // namespace
}  // namespace nivra::config
