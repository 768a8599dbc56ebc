/*
 * Checks what browsing returns: folders with their live file counts, the files of one folder, a
 * selection from it, and the metadata of one file. The tests store content through the fixture,
 * set dates or rows with direct SQL where the store offers no way in, and then compare the store's
 * answers. Most expected lists are compared in order, since newest first is part of the promise.
 * Counts are followed through stores, deletions, a failed store and a reopened database.
 */
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/core/modules/filestore/testing/filestore_fixture.h"

namespace nivra::filestore::testing {
namespace {

class BrowseTest : public FileStoreTest {
 protected:
  // Stores a file and dates it, so that "newest first" has a meaning.
  FileMetadata StoreAt(const std::string& content, const std::string& when, std::int64_t folder = 1,
                       const std::string& name = "file.bin") {
    FileMetadata file = StoreOk(content, name, "application/octet-stream", folder);
    // The date is written after the store has filled in `file`, so tests match the returned
    // metadata by its ID and spell out the expected date themselves. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_TRUE(db_->Exec("UPDATE files SET created_at = ? WHERE id = ?", {when, file.ID}));
    return file;
  }
};

// Folder 1 has a row from the start, yet a folder without live files is left out of the listing.
TEST_F(BrowseTest, NoStoredFilesGiveAnEmptyListEvenWithTheDefaultFolder) {
  auto folders = store_->GetStoredFolders();
  ASSERT_TRUE(folders);
  EXPECT_TRUE(folders->empty());
}

TEST_F(BrowseTest, FoldersCountLiveFilesAndComeNewestFirst) {
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name, created_at) VALUES (2, 'Trip', '2025-03-07 14:05:09')"));
  // Folder 1 is dated back so that Trip must come first. The dates go in as "2025-03-07 14:05:09"
  // and are expected back as "2025-03-07T14:05:09Z".
  ASSERT_TRUE(db_->Exec("UPDATE folders SET created_at = '2024-01-01 00:00:00' WHERE id = 1"));
  StoreOk("a", "a", "text/plain", 2);
  StoreOk("b", "b", "text/plain", 2);
  // Three files go into folder 2 and this one is deleted again, so its count must come out as 2.
  FileMetadata gone = StoreOk("c", "c", "text/plain", 2);
  StoreOk("d", "d", "text/plain", 1);
  ASSERT_TRUE(store_->DeleteFiles({gone.ID}));

  auto folders = store_->GetStoredFolders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(*folders, (std::vector<FolderInfo>{{2, "Trip", "2025-03-07T14:05:09Z", 2},
                                                {1, "Received Files", "2024-01-01T00:00:00Z", 1}}));
}

TEST_F(BrowseTest, FilesOfAFolderAreTheLiveOnesNewestFirst) {
  FileMetadata older = StoreAt("1", "2025-03-07 14:05:09", 1, "older.txt");
  // Dated between the other two, so it would show up in the middle of the list if deleted rows
  // were not filtered out.
  FileMetadata gone = StoreAt("2", "2025-03-08 00:00:00");
  FileMetadata newer = StoreAt("333", "2025-03-09 10:00:00", 1, "newer.txt");
  ASSERT_TRUE(store_->DeleteFiles({gone.ID}));

  auto listing = store_->GetFilesInFolder(1);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->FolderName, "Received Files");
  // The last field is the plaintext size in bytes: 3 for "333" and 1 for "1".
  EXPECT_EQ(listing->Files,
            (std::vector<FileInfo>{{newer.ID, "newer.txt", "application/octet-stream", "2025-03-09T10:00:00Z", 3},
                                   {older.ID, "older.txt", "application/octet-stream", "2025-03-07T14:05:09Z", 1}}));
}

TEST_F(BrowseTest, FilesOfTheSameSecondComeNewestRowFirst) {
  std::vector<std::int64_t> ids;
  // All three rows share one second, so the date alone cannot order them; the higher row ID has to
  // decide, giving c, b, a. The file dated one second later still comes before them, which shows
  // that the date is compared first.
  for (const char* content : {"a", "b", "c"}) ids.push_back(StoreAt(content, "2025-03-07 14:05:09").ID);
  FileMetadata later = StoreAt("d", "2025-03-07 14:05:10");
  auto listing = store_->GetFilesInFolder(1);
  ASSERT_TRUE(listing);
  std::vector<std::int64_t> listed;
  for (const FileInfo& file : listing->Files) listed.push_back(file.ID);
  EXPECT_EQ(listed, (std::vector<std::int64_t>{later.ID, ids[2], ids[1], ids[0]}));
}

TEST_F(BrowseTest, FolderCountsStayRightThroughStoresAndDeletions) {
  // The late date keeps Trip ahead of folder 1 in the ordered comparisons below.
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name, created_at) VALUES (2, 'Trip', '2030-01-01 00:00:00')"));
  auto counts = [&] {
    std::vector<std::pair<std::int64_t, int>> seen;
    auto folders = store_->GetStoredFolders();
    EXPECT_TRUE(folders);
    // A failed listing is recorded by the EXPECT above and then read as an empty list, so the
    // lambda still returns instead of touching a missing value.
    for (const FolderInfo& folder : folders.value_or(std::vector<FolderInfo>{})) {
      seen.emplace_back(folder.ID, folder.FileCount);
    }
    return seen;
  };
  using Seen = std::vector<std::pair<std::int64_t, int>>;
  FileMetadata a = StoreOk("a", "a", "text/plain", 2);
  StoreOk("b", "b", "text/plain", 2);
  StoreOk("c", "c", "text/plain", 2);
  FileMetadata d = StoreOk("d");
  EXPECT_EQ(counts(), (Seen{{2, 3}, {1, 1}}));

  // a.ID is given twice but may lower the count only once, from 3 to 2. d was the only file of
  // folder 1, so that folder drops out of the list entirely.
  ASSERT_TRUE(store_->DeleteFiles({a.ID, a.ID, d.ID}));
  EXPECT_EQ(counts(), (Seen{{2, 2}}));
  // Already deleted: refused, nothing changes.
  EXPECT_FALSE(store_->DeleteFiles({a.ID}));
  EXPECT_EQ(counts(), (Seen{{2, 2}}));

  // A store that fails rolls its row back, and its count with it.
  StringReader cut("abcdef", 3);
  EXPECT_FALSE(store_->StoreFile(2, 6, Sha256Hex("abcdef"), "e", "text/plain", cut));
  EXPECT_EQ(counts(), (Seen{{2, 2}}));
  // A good store takes the count from 2 to 3, so the failed one left nothing behind that would
  // shift later counts.
  StoreOk("f", "f", "text/plain", 2);
  EXPECT_EQ(counts(), (Seen{{2, 3}}));

  ASSERT_TRUE(store_->DeleteFolders({2}));
  EXPECT_EQ(counts(), Seen{});
  StoreOk("g");
  EXPECT_EQ(counts(), (Seen{{1, 1}}));
  // The kept counts are held against the rows themselves: of the files stored in this test only g
  // is still live.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM files WHERE is_deleted = 0"), 1);
}

// A database written by a build without the kept counts: its next open
// counts what is there, and listing goes on from there.
TEST_F(BrowseTest, ADatabaseMadeBeforeTheCountsListsRight) {
  ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (2, 'Trip')"));
  // Taking away the triggers, the index and the count table means the stores that follow go
  // uncounted. The connection is moved into a scope of its own and ends there, before the test
  // goes on to use the database.
  auto conn = db_->Acquire();
  ASSERT_TRUE(conn->ExecScript(
      "DROP TRIGGER folders_count_insert; DROP TRIGGER folders_count_delete; DROP TRIGGER files_count_insert;"
      "DROP TRIGGER files_count_update; DROP TRIGGER files_count_delete; DROP INDEX idx_files_folder_live;"
      "DROP TABLE folder_file_counts;"));
  { auto released = std::move(*conn); }
  StoreOk("a", "a", "text/plain", 2);
  FileMetadata gone = StoreOk("b", "b", "text/plain", 2);
  StoreOk("c", "c", "text/plain", 2);
  StoreOk("d");
  // The flag is set directly, without DeleteFiles, because only the row matters here. Folder 2 is
  // left with 3 - 1 = 2 live files that the next open has to find by counting.
  ASSERT_TRUE(db_->Exec("UPDATE files SET is_deleted = 1 WHERE id = ?", {gone.ID}));
  ASSERT_TRUE(db_->Close());

  auto reopened = key_->Use([](auto bytes) { return database::Initialize(authutils::GetDatabasePath(), bytes); });
  ASSERT_TRUE(reopened);
  // The fixture's own members are replaced, so the remaining steps run against the reopened
  // database and not the closed one.
  db_ = *reopened;
  store_ = NewService(ctx_, db_, key_, deps_);
  auto folders = store_->GetStoredFolders();
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 2u);
  // Keyed by folder ID, so this comparison does not depend on the order in which the folders are
  // listed.
  std::map<std::int64_t, int> counts;
  for (const FolderInfo& folder : *folders) counts[folder.ID] = folder.FileCount;
  EXPECT_EQ(counts, (std::map<std::int64_t, int>{{1, 1}, {2, 2}}));
  auto listing = store_->GetFilesInFolder(2);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->Files.size(), 2u);
  // One more store after the reopen must move both the listing and the count from 2 to 3, which
  // shows that counting goes on and was not done just once at the open.
  StoreOk("e", "e", "text/plain", 2);
  EXPECT_EQ(store_->GetFilesInFolder(2)->Files.size(), 3u);
  // Folder 1 holds a single file, so a front entry with 3 can only be folder 2.
  EXPECT_EQ(store_->GetStoredFolders()->front().FileCount, 3);
}

TEST_F(BrowseTest, AFolderWhoseFilesAreAllDeletedVanishesButStillNamesItself) {
  FileMetadata only = StoreOk("x");
  ASSERT_TRUE(store_->DeleteFiles({only.ID}));
  // The two calls differ on purpose: the folder list leaves out a folder with nothing live in it,
  // while asking for the folder by ID still succeeds with its name and no files.
  EXPECT_TRUE(store_->GetStoredFolders()->empty());
  auto listing = store_->GetFilesInFolder(1);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->FolderName, "Received Files");
  EXPECT_TRUE(listing->Files.empty());
}

// An ID without a folder row is an error, unlike a known folder that merely has no files.
TEST_F(BrowseTest, UnknownFolderFails) {
  auto listing = store_->GetFilesInFolder(42);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), ErrGetFilesInFolder);
}

TEST_F(BrowseTest, SelectionKeepsQueryOrderAndEachFileOnce) {
  FileMetadata seven = StoreAt("7", "2025-01-01 00:00:00");
  FileMetadata three = StoreAt("3", "2025-02-01 00:00:00");
  // The IDs are given oldest first, with one repeated and one that was never stored. The result
  // follows the dates and not the argument, so three comes before seven, seven appears once and 99
  // is passed over without an error.
  auto selected = filestoreutils::GetSelectedFilesInFolder(*db_, 1, {seven.ID, three.ID, seven.ID, 99});
  ASSERT_TRUE(selected);
  ASSERT_EQ(selected->size(), 2u);
  EXPECT_EQ((*selected)[0].ID, three.ID);
  EXPECT_EQ((*selected)[1].ID, seven.ID);

  // An empty selection is refused; it does not stand for the whole folder.
  auto none = filestoreutils::GetSelectedFilesInFolder(*db_, 1, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), filestoreutils::ErrSelectFiles);
}

TEST_F(BrowseTest, MetadataOfADeletedFileIsNotFound) {
  FileMetadata file = StoreOk("x");
  // Finding the file first shows that the later failure comes from the deletion and not from a bad
  // ID.
  ASSERT_TRUE(filestoreutils::GetFileMetadataByID(*db_, file.ID));
  ASSERT_TRUE(store_->DeleteFiles({file.ID}));
  auto metadata = filestoreutils::GetFileMetadataByID(*db_, file.ID);
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error(), filestoreutils::ErrGetFileMetadata);
}

}  // namespace
}  // namespace nivra::filestore::testing
