/*
 * Checks on real files in a temporary home that both create functions leave an owner-only file,
 * that one empties what is there and the other refuses it, and that a failed open keeps its error.
 */
#include "backend/base/narrow_create.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra {
namespace {

using testsupport::PermissionBits;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

TEST(NarrowCreateTest, EmptiesAnExistingFileAndMakesItOwnerOnly) {
  testsupport::TempHome home;
  auto path = home.Root() / "export.bin";
  WriteFileText(path, "old content");
  ::chmod(path.c_str(), 0644);

  auto file = NarrowCreate(path);
  ASSERT_TRUE(file) << file.error().Text();
  ASSERT_TRUE(file->WriteAll(AsBytes("new")));
  ASSERT_TRUE(file->Close());
  // Had the file not been emptied, writing 3 bytes over "old content" would leave "new content".
  EXPECT_EQ(ReadFileText(path), "new");
  EXPECT_EQ(PermissionBits(path), 0600u);
}

TEST(NarrowCreateTest, CreatesAMissingFileOwnerOnlyWhateverTheUmask) {
  testsupport::TempHome home;
  auto path = home.Root() / "fresh.bin";
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test.
  mode_t old = ::umask(0);
  auto file = NarrowCreate(path);
  ::umask(old);
  ASSERT_TRUE(file);
  EXPECT_EQ(PermissionBits(path), 0600u);
}

TEST(NarrowCreateTest, NewRefusesAnExistingFileAndLeavesItUntouched) {
  testsupport::TempHome home;
  auto path = home.Root() / ".nvault";
  WriteFileText(path, "precious");
  auto file = NarrowCreateNew(path);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), ErrExist);
  EXPECT_EQ(ReadFileText(path), "precious");
}

TEST(NarrowCreateTest, FailsInAMissingDirectory) {
  testsupport::TempHome home;
  auto file = NarrowCreate(home.Root() / "missing" / "x");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), ErrNotExist);
}

}  // namespace
}  // namespace nivra
