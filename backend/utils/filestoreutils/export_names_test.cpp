/*
 * Checks how export names are built, with tables of inputs for the pure string functions and real
 * files in a temporary directory for the search for a free name.
 */
#include "backend/utils/filestoreutils/export.h"

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra::filestoreutils {
namespace {

TEST(ExportNamesTest, ExtensionsFollowTheTypeWhenTheNameHasNone) {
  struct Case {
    std::string name, detected, stored, expected;
  };
  // The detected type wins over the stored one, and a dot anywhere in these names, even first or
  // last, keeps the name unchanged. Types without a known extension show both fallbacks: the
  // subtype for image/, ".file" for application/.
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
  // The explicit length of 13 keeps the NUL byte inside the string; without it the constructor
  // would stop after "evil".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a/b/c.txt", "c.txt"},
      {"dir\\win.doc", "win.doc"},
      {std::string("evil\0name.txt", 13), "evil_name.txt"},
      {"line\nbreak", "line_break"},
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
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"photo.jpg", {"photo.jpg", "photo-1.jpg", "photo-2.jpg"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar-1.gz"}},
      {"README", {"README", "README-1"}},
      {".profile", {".profile", "-1.profile"}},
  };
  for (const auto& [name, expected] : cases) {
    // The order of the expected names matters: each one found is created on disk, which pushes the
    // next search one number further.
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
  // Together with the plain "x" this takes all 10000 candidates, x-1 to x-9999 included, so the
  // search has nothing left to return.
  for (int n = 1; n < kMaxNameCandidates; ++n) testsupport::WriteFileText(home.Root() / "d" / ("x-" + std::to_string(n)), "");
  auto path = CreateUniqueFilename(home.Root() / "d", "x");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), ErrNoFreeName);
}

}  // namespace
}  // namespace nivra::filestoreutils
