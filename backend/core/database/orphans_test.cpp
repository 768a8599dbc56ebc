/*
 * Runs the move on small text files in a temporary home, with a fixed time so that the resulting
 * names can be written out in full. The contents show which file ended up where.
 */
#include "backend/core/database/orphans.h"

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra::database {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

TEST(OrphanedDatabaseTest, MovesTheFileAndItsCompanionsAsideTogether) {
  testsupport::TempHome home;
  fs::path db = home.Root() / ".nivra.db";
  WriteFileText(db, "main");
  WriteFileText(db.string() + "-wal", "wal");
  // 2024-01-31 13:45:00 UTC
  auto when = std::chrono::system_clock::from_time_t(1706708700);
  ASSERT_TRUE(SetAsideOrphanedDatabase(db, when));

  fs::path aside = home.Root() / ".nivra.db.orphaned-20240131T134500Z";
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
  EXPECT_EQ(ReadFileText(aside), "main");
  EXPECT_EQ(ReadFileText(aside.string() + "-wal"), "wal");
  // No "-shm" existed, so none may appear under the new name.
  EXPECT_FALSE(fs::exists(aside.string() + "-shm"));

  // A second orphan in the same second keeps the first.
  WriteFileText(db.string() + "-shm", "shm only");
  // Here only a "-shm" is left to move. The plain target is still held by the first set, though
  // its own "-shm" name is free, so the file must go to the "-1" name instead of joining that set.
  ASSERT_TRUE(SetAsideOrphanedDatabase(db, when));
  EXPECT_EQ(ReadFileText(aside), "main");
  EXPECT_EQ(ReadFileText(aside.string() + "-1-shm"), "shm only");
}

TEST(OrphanedDatabaseTest, NothingToMoveIsSuccess) {
  testsupport::TempHome home;
  EXPECT_TRUE(SetAsideOrphanedDatabase(home.Root() / ".nivra.db", std::chrono::system_clock::now()));
  EXPECT_TRUE(fs::is_empty(home.Root() / "home"));
}

}  // namespace
}  // namespace nivra::database
