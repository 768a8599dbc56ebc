/*
 * Runs EnsureDefaultFolder on a new database in a temporary home for each test. Where a test needs
 * existing folders, it inserts them through SQL first. The returned id shows which folder was
 * chosen, and the row count whether one was added.
 */
#include "backend/app/default_folder.h"

#include <gtest/gtest.h>

#include "backend/testsupport/temp_home.h"

namespace nivra::app {
namespace {

class DefaultFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    auto opened = database::Initialize(home_.Root() / "t.db", key);
    ASSERT_TRUE(opened);
    db_ = *opened;
  }
  // A failed query gives -1, which no expected count equals.
  std::int64_t Count() { return db_->QueryInt64("SELECT count(*) FROM folders").value_or(-1); }

  testsupport::TempHome home_;
  std::shared_ptr<database::DB> db_;
};

TEST_F(DefaultFolderTest, IsCreatedOnceAndThenReused) {
  auto first = EnsureDefaultFolder(*db_);
  ASSERT_TRUE(first);
  auto second = EnsureDefaultFolder(*db_);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(Count(), 1);
}

TEST_F(DefaultFolderTest, ReusesAnExistingTopLevelFolder) {
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (7, 'Received Files')"));
  // The fallback 0 differs from 7, so an error cannot pass as the reused folder.
  EXPECT_EQ(EnsureDefaultFolder(*db_).value_or(0), 7);
  EXPECT_EQ(Count(), 1);
}

TEST_F(DefaultFolderTest, AFolderOfThatNameWithAParentDoesNotCount) {
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (1, 'Holiday')"));
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name, parent_id) VALUES (2, 'Received Files', 1)"));
  auto id = EnsureDefaultFolder(*db_);
  ASSERT_TRUE(id);
  EXPECT_NE(*id, 2);
  EXPECT_EQ(db_->QueryInt64("SELECT parent_id IS NULL FROM folders WHERE id = ?", {*id}).value_or(0), 1);
  // Holiday, the nested folder and the new top-level one.
  EXPECT_EQ(Count(), 3);
}

TEST_F(DefaultFolderTest, DatabaseErrorsAreReturned) {
  // With the database closed, the error has to reach the caller unchanged.
  ASSERT_TRUE(db_->Close());
  auto id = EnsureDefaultFolder(*db_);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), database::ErrClosed);
}

}  // namespace
}  // namespace nivra::app
