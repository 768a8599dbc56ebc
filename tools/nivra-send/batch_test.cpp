/*
 * Checks path collection, file description and type guessing, the first two against real files on
 * disk. The fixture writes its files below one directory of a temporary home and hands back their
 * paths, which the tests then pass in and expect to get out again. Type guessing works on the name
 * alone, so its test needs no fixture and no files.
 */
#include "tools/nivra-send/batch.h"

#include <gtest/gtest.h>

#include <set>

#include "backend/testsupport/temp_home.h"
#include "tools/nivra-send/testing/test_files.h"

namespace nivra::send {
namespace {

namespace fs = std::filesystem;

using testing::Pattern;
using testing::Sha256;

class BatchTest : public ::testing::Test {
 protected:
  fs::path Write(const fs::path& relative, const std::string& data) {
    const auto path = home_.Root() / "files" / relative;
    nivra::testsupport::WriteFileText(path, data);
    return path;
  }
  fs::path Dir() const { return home_.Root() / "files"; }

  // GoogleTest builds a new fixture for each test, so each one has its own instance.
  testsupport::TempHome home_;
};

TEST_F(BatchTest, DirectoriesStandForTheirRegularFilesSortedAndRecursive) {
  const auto top = Write("top.txt", "t");
  // Written before a.jpg, so that creation order cannot pass for sorted order.
  const auto b = Write("album/b.jpg", "b");
  const auto a = Write("album/a.jpg", "a");
  const auto nested = Write("album/zz/inner/c.png", "c");
  const auto between = Write("album/m.txt", "m");
  fs::create_directories(Dir() / "album" / "empty-dir");
  fs::create_symlink(Dir() / "album" / "zz", Dir() / "album" / "link-to-dir");

  // Only a directory's contents are sorted: top.txt stays ahead of album, and naming it twice
  // yields it twice.
  auto files = CollectFiles(std::vector<fs::path>{top, Dir() / "album", top});
  ASSERT_TRUE(files) << files.error().Text();
  // The directory symlink is not followed: each file is sent once.
  EXPECT_EQ(*files, (std::vector<fs::path>{top, a, b, between, nested, top}));
}

TEST_F(BatchTest, MissingPathsAndSpecialFilesAreRefused) {
  auto missing = CollectFiles(std::vector<fs::path>{Dir() / "nothing-here"});
  ASSERT_FALSE(missing);
  // Equality holds although the text also carries the path, so callers can compare kinds of error.
  EXPECT_EQ(missing.error(), ErrNoSuchFile);
  EXPECT_NE(missing.error().Text().find("nothing-here"), std::string::npos);

  auto device = CollectFiles(std::vector<fs::path>{"/dev/null"});
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), ErrNotRegularFile);
}

// The digest is computed piece by piece; the sizes straddle the piece
// boundary, where a streaming digest goes wrong first.
TEST_F(BatchTest, DescribesSizeAndDigestAcrossPieceBoundaries) {
  // The last size makes three full pieces and a remainder of 17 bytes.
  const std::size_t sizes[] = {1, 55, kPieceSize - 1, kPieceSize, kPieceSize + 1, 3 * kPieceSize + 17};
  std::set<std::string> ids;
  unsigned seed = 0;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string data = Pattern(size, ++seed);
    const auto path = Write(std::to_string(size) + ".bin", data);
    auto file = DescribeFile(path);
    ASSERT_TRUE(file) << file.error().Text();
    EXPECT_EQ(file->size, size);
    EXPECT_EQ(file->sha256, Sha256(data));
    EXPECT_EQ(file->name, path.filename().string());
    EXPECT_EQ(file->fileType, "application/octet-stream");
    ids.insert(file->id);
  }
  // The set drops repeats, so six files must have drawn six different identifiers.
  EXPECT_EQ(ids.size(), std::size(sizes));
}

// Opening succeeds, reading fails: the error must not pass for an empty file.
TEST_F(BatchTest, AFileThatCannotBeReadIsRefused) {
  // On Linux a directory can be opened read-only, but read then fails with EISDIR.
  fs::create_directories(Dir() / "not-a-file");
  auto file = DescribeFile(Dir() / "not-a-file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), ErrUnreadable);
}

TEST(GuessFileType, ReadsTheExtensionInAnyCase) {
  // Only the last extension counts, so archive.tar.gz is gzip; a leading dot, as in .hidden,
  // starts no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.JPG", "image/jpeg"},  {"clip.MoV", "video/quicktime"},       {"notes.txt", "text/plain"},
      {"archive.tar.gz", "application/gzip"}, {"README", "application/octet-stream"},
      {".hidden", "application/octet-stream"}, {"data.unknownext", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(GuessFileType(name), type) << name;
}

}  // namespace
}  // namespace nivra::send
