/*
 * Follows a deletion into the three places it touches: the file's row, the list of free regions
 * and the bytes in the vault. The tests also cover how freed regions are reused, which IDs are
 * refused or ignored, and what deleting a folder does to its files. Blob positions and lengths are
 * compared exactly, so they depend on the vault's layout.
 */
#include "backend/core/modules/filestore/testing/filestore_fixture.h"

namespace nivra::filestore::testing {
namespace {

using DeleteTest = FileStoreTest;

TEST_F(DeleteTest, DeletingMarksTheRowFreesTheRegionAndScramblesIt) {
  FileMetadata file = StoreOk(std::string(1000, 's'));
  // A second blob behind the first shows that only the deleted region changes and that the vault
  // keeps its size.
  StoreOk("keeps the vault's end");
  const std::string before = Vault();
  ASSERT_TRUE(store_->DeleteFiles({file.ID}));

  EXPECT_EQ(Count("SELECT is_deleted FROM files WHERE id = " + std::to_string(file.ID)), 1);
  // The region starts at 256 and is 1028 bytes long, 28 more than the 1000 bytes of plaintext.
  EXPECT_EQ(FreeList(), (std::vector<std::string>{"1:256:1028"}));
  std::string after = Vault();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(after.substr(256, 1028), before.substr(256, 1028));
  EXPECT_EQ(after.substr(256 + 1028), before.substr(256 + 1028));
  EXPECT_FALSE(OpenStored(file.Offset, file.Length, file.UUID));
}

TEST_F(DeleteTest, AFreedRegionIsReusedByABlobOfItsLength) {
  FileMetadata old = StoreOk(std::string(500, 'o'));
  StoreOk("tail");
  ASSERT_TRUE(store_->DeleteFiles({old.ID}));
  // Equal plaintext lengths give equal blob lengths, so the new blob fills the freed region
  // exactly and the free list ends up empty.
  FileMetadata fresh = StoreOk(std::string(500, 'n'));
  EXPECT_EQ(fresh.Offset, old.Offset);
  EXPECT_TRUE(FreeList().empty());
  EXPECT_EQ(OpenStored(fresh.Offset, fresh.Length, fresh.UUID), std::string(500, 'n'));
}

TEST_F(DeleteTest, AdjacentFreeRegionsAreNotMerged) {
  FileMetadata a = StoreOk(std::string(100, 'a'));
  FileMetadata b = StoreOk(std::string(100, 'b'));
  ASSERT_TRUE(store_->DeleteFiles({a.ID, b.ID}));
  EXPECT_EQ(FreeList().size(), 2u);
  std::int64_t end = VaultSize();
  // With the same 28 extra bytes, each free region has 128 bytes and this blob needs 178. Merged
  // they would offer 256 and hold it; kept apart neither does, so it goes to the end of the vault.
  FileMetadata longer = StoreOk(std::string(150, 'c'));
  EXPECT_EQ(longer.Offset, end);
  EXPECT_EQ(FreeList().size(), 2u);
}

TEST_F(DeleteTest, DeletedAndRepeatedIdsAreHandledOnce) {
  FileMetadata live = StoreOk("live");
  FileMetadata gone = StoreOk("gone");
  ASSERT_TRUE(store_->DeleteFiles({gone.ID}));
  auto again = store_->DeleteFiles({gone.ID});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ErrDeleteFiles);
  EXPECT_EQ(FreeList().size(), 1u);

  // Only live adds a region, and only once although it is named twice, so the list grows from 1 to
  // 2.
  ASSERT_TRUE(store_->DeleteFiles({live.ID, gone.ID, live.ID}));
  EXPECT_EQ(FreeList().size(), 2u);
  EXPECT_FALSE(store_->DeleteFiles({}));
}

TEST_F(DeleteTest, AFailedOverwriteStillDeletes) {
  FileMetadata file = StoreOk("x");
  auto vault = authutils::GetNVaultPath();
  auto moved = vault.string() + ".away";
  // With the vault out of the way the overwrite has no file to open, while the database part of
  // the deletion still works. It is moved back before any check can fail.
  std::filesystem::rename(vault, moved);
  auto deleted = store_->DeleteFiles({file.ID});
  std::filesystem::rename(moved, vault);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(FreeList().size(), 1u);
}

TEST_F(DeleteTest, DeletingAFolderDeletesItsLiveFilesAndTheRow) {
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (2, 'Trip')"));
  FileMetadata a = StoreOk("a", "a", "text/plain", 2);
  StoreOk("b", "b", "text/plain", 2);
  FileMetadata c = StoreOk("c", "c", "text/plain", 2);
  ASSERT_TRUE(store_->DeleteFiles({c.ID}));
  StoreOk("elsewhere");

  ASSERT_TRUE(store_->DeleteFolders({2}));
  EXPECT_EQ(Count("SELECT count(*) FROM folders WHERE id = 2"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM files WHERE folder_id = 2 AND is_deleted = 0"), 0);
  // One region comes from c, deleted beforehand, and two from the files the folder still held.
  EXPECT_EQ(FreeList().size(), 3u);
  auto folders = store_->GetStoredFolders();
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].ID, 1);
  EXPECT_EQ(Count("SELECT folder_id FROM files WHERE id = " + std::to_string(a.ID)), 2);
}

TEST_F(DeleteTest, DeletingFoldersThatDoNotExistChangesNothing) {
  StoreOk("x");
  // A folder that does not exist counts as deleted, while an empty list is an error.
  EXPECT_TRUE(store_->DeleteFolders({77}));
  EXPECT_EQ(Count("SELECT count(*) FROM folders"), 1);
  auto empty = store_->DeleteFolders({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), ErrDeleteFolders);
}

}  // namespace
}  // namespace nivra::filestore::testing
