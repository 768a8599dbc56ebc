/*
 * Checks the two promises of a replacement: a link at the path gives way to a new file while its
 * target keeps content and mode, and a failure leaves the path and its directory as they were.
 * Both tests list the directory afterwards to catch a leftover staging file.
 */
#include "backend/base/replace_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

// Sorted because directory iteration has no fixed order. Hidden files are listed too.
std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFileTest, ALinkAtThePathIsReplacedAndItsTargetLeftAlone) {
  testsupport::TempHome home;
  const fs::path dir = home.Root() / "certs";
  fs::create_directories(dir);
  const fs::path outside = home.Root() / "bashrc";
  WriteFileText(outside, "the user's own file");
  ::chmod(outside.c_str(), 0644);
  fs::create_symlink(outside, dir / "nivra.crt");

  ASSERT_TRUE(ReplaceFile(dir / "nivra.crt", AsBytes("new content")));
  EXPECT_EQ(ReadFileText(outside), "the user's own file");
  EXPECT_EQ(testsupport::PermissionBits(outside), 0644u);
  // symlink_status looks at the path itself; plain status would follow a surviving link and pass.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "nivra.crt")));
  EXPECT_EQ(ReadFileText(dir / "nivra.crt"), "new content");
  EXPECT_EQ(testsupport::PermissionBits(dir / "nivra.crt"), 0600u);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"nivra.crt"});
}

TEST(ReplaceFileTest, AFailedReplaceLeavesThePathAsItWasAndNoStagingFile) {
  testsupport::TempHome home;
  const fs::path dir = home.Root() / "certs";
  // The staging file is written in full before the rename fails, so the clean-up has something to
  // remove.
  fs::create_directories(dir / "nivra.crt");  // a rename cannot put a file over a directory
  auto replaced = ReplaceFile(dir / "nivra.crt", AsBytes("new content"));
  EXPECT_FALSE(replaced);
  EXPECT_TRUE(fs::is_directory(dir / "nivra.crt"));
  EXPECT_EQ(Names(dir), std::vector<std::string>{"nivra.crt"});
}

}  // namespace
}  // namespace nivra
