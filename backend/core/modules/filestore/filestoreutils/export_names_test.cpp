/*
 * Pins down how export names are built, shortened and kept unique. The helpers that work on
 * strings alone run through tables of input and expected output. The tests that look for a free
 * name work in a temporary directory of their own and write a file at each path they get, because
 * CreateUniqueFilename picks a name without reserving it: without that file the next call would
 * return the same name again.
 */
#include "backend/core/modules/filestore/filestoreutils/export.h"

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra::filestoreutils {
namespace {

TEST(ExportNamesTest, ExtensionsFollowTheTypeWhenTheNameHasNone) {
  struct Case {
    std::string name, detected, stored, expected;
  };
  // The detected type wins over the stored one, and both lose to an extension already in the name,
  // so notes.txt stays as it is although image/jpeg was detected. A bare trailing dot or a leading
  // one counts as an extension too. Parameters after the type, such as the charset, must not reach
  // the extension.
  const std::vector<Case> cases{
      {"photo", "image/png", "application/octet-stream", "photo.png"},
      {"photo", "", "image/jpeg", "photo.jpg"},
      {"notes.txt", "image/jpeg", "text/plain", "notes.txt"},
      {"scan", "", "image/x-raw", "scan.x-raw"},
      {"scan", "", "application/x-custom", "scan.file"},
      {"scan", "", "application/octet-stream", "scan"},
      {"trailing.", "", "image/png", "trailing."},
      {".profile", "", "text/plain", ".profile"},
      {"readme", "text/plain; charset=utf-8", "", "readme.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnsureFileExtension(c.name, c.detected, c.stored), c.expected) << c.name << " " << c.stored;
  }
}

TEST(ExportNamesTest, OnlyTheLastElementSurvivesAndControlBytesAreReplaced) {
  // The embedded NUL needs the explicit length 13 (4 + 1 + 8), else the string would end at
  // "evil". U+202E, U+2067 and U+200F steer text direction and could make a name display as
  // another; each takes several bytes but becomes a single '_'. Names of dots alone, or with
  // nothing after the last separator, must still come out as a usable file name.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a/b/c.txt", "c.txt"},
      {"dir\\win.doc", "win.doc"},
      {std::string("evil\0name.txt", 13), "evil_name.txt"},
      {"line\nbreak", "line_break"},
      {"a\u202Egpj.sh", "a_gpj.sh"},
      {"x\u2067y\u200F.txt", "x_y_.txt"},
      {"..", "__"},
      {"a/..", "__"},
      {"x/", "_"},
      {"", "_"},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(SafeLastElement(stored), expected) << stored;
}

TEST(ExportNamesTest, UniqueNamesCountUpBeforeTheExtension) {
  testsupport::TempHome home;
  auto dir = home.Root();
  // The number goes before the last dot, hence archive.tar-1.gz. In .profile that dot is the first
  // character, so the stem is empty and the second candidate is -1.profile.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"photo.jpg", {"photo.jpg", "photo-1.jpg", "photo-2.jpg"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar-1.gz"}},
      {"README", {"README", "README-1"}},
      {".profile", {".profile", "-1.profile"}},
  };
  for (const auto& [name, expected] : cases) {
    for (const std::string& want : expected) {
      auto path = CreateUniqueFilename(dir, name);
      ASSERT_TRUE(path);
      EXPECT_EQ(*path, dir / want);
      testsupport::WriteFileText(*path, "taken");
    }
  }
}

TEST(ExportNamesTest, ProbingGivesUpAfterItsBound) {
  testsupport::TempHome home;
  testsupport::WriteFileText(home.Root() / "d" / "x", "");
  // Together with "x" itself this takes candidates 0 to 9,999, exactly kMaxNameCandidates of them;
  // one file fewer would leave a free name and the call would succeed.
  for (int n = 1; n < kMaxNameCandidates; ++n) testsupport::WriteFileText(home.Root() / "d" / ("x-" + std::to_string(n)), "");
  auto path = CreateUniqueFilename(home.Root() / "d", "x");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), ErrNoFreeName);
}


TEST(ExportNamesTest, LongNamesAreCutAtACharacterBoundaryKeepingTheirExtension) {
  const std::string e = "\xc3\xa9";          // two bytes
  const std::string cat = "\xf0\x9f\x90\x88";  // four bytes
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* what;
    std::string name, expected;
  };
  // With ".txt" 251 bytes remain for the stem: "ab" and 124 two-byte characters make 250, and a
  // 125th would be split, so one byte stays unused. The 101-byte extension is below half of 255
  // and is kept, leaving 154 bytes of stem. The 301-byte one is not, so the whole name is cut at
  // its end.
  const std::vector<Case> cases{
      {"fits", std::string(255, 'a'), std::string(255, 'a')},
      {"ascii", std::string(300, 'a') + ".jpg", std::string(251, 'a') + ".jpg"},
      {"two-byte character across the cut", "ab" + repeat(e, 150) + ".txt", "ab" + repeat(e, 124) + ".txt"},
      {"four-byte character across the cut", "ab" + repeat(cat, 80), "ab" + repeat(cat, 63)},
      {"no extension", std::string(256, 'x'), std::string(255, 'x')},
      {"long extension kept", std::string(200, 's') + "." + std::string(100, 'e'),
       std::string(154, 's') + "." + std::string(100, 'e')},
      {"extension of half the limit or more is cut", "s." + std::string(300, 'e'), "s." + std::string(253, 'e')},
      {"dotfile", "." + std::string(300, 'p'), "." + std::string(254, 'p')},
  };
  for (const Case& c : cases) {
    std::string fitted = FitName(c.name);
    EXPECT_EQ(fitted, c.expected) << c.what;
    EXPECT_LE(fitted.size(), kMaxNameBytes) << c.what;
  }
}

TEST(ExportNamesTest, ShortenedNamesStillTakeTheirSuffixWithinTheLimit) {
  testsupport::TempHome home;
  auto dir = home.Root();
  // Two stored names that differ only past the cut shorten to one name.
  const std::string stem(260, 'n');
  const std::vector<std::string> names{stem + "1.mov", stem + "2.mov", stem + "3.mov"};
  // The suffix takes its room from the stem: 251 + 4 bytes fill the limit of 255, and with "-1" it
  // is 249 + 2 + 4.
  const std::vector<std::string> expected{std::string(251, 'n') + ".mov", std::string(249, 'n') + "-1.mov",
                                          std::string(249, 'n') + "-2.mov"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto path = CreateUniqueFilename(dir, FitName(names[i]));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename().string(), expected[i]);
    testsupport::WriteFileText(*path, "taken");  // fails on a name the file system refuses
    ASSERT_TRUE(std::filesystem::exists(*path));
  }
  // CandidateName must cut by itself, even for a name that never went through FitName: 250 + 5
  // bytes for "-9999" make 255.
  EXPECT_EQ(CandidateName(dir, std::string(300, 'z'), 9999).filename().string(), std::string(250, 'z') + "-9999");
}

TEST(ExportNamesTest, ArchivesKeepTheWholeTitle) {
  // Unlike SafeLastElement, separators here do not drop what precedes them. FitName runs after
  // ".zip" is appended, so the cut falls on the title: 252 + 4 is one byte over and leaves 251.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Walk <i>batch</i>", "Walk <i>batch<_i>.zip"},
      {"a\\b/c", "a_b_c.zip"},
      {"tab\there", "tab_here.zip"},
      {"Walk\u202Eenot", "Walk_enot.zip"},
      {"..", "__.zip"},
      {"", "_.zip"},
      {std::string(252, 't'), std::string(251, 't') + ".zip"},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(FitName(ZipNameForTitle(title)), expected) << title;
}

}  // namespace
}  // namespace nivra::filestoreutils
