#include <thread>

#include "backend/core/modules/filestore/filestore_fixture.h"

namespace nivra::filestore::testing {
namespace {

TEST_F(FileStoreTest, FirstBlobLandsBehindTheHeaderAndOpensWithTheFileKey) {
  FileMetadata file = StoreOk("hello, vault", "greeting.txt", "text/plain");
  EXPECT_EQ(file.Offset, 256);
  EXPECT_EQ(file.Length, 12 + 28);
  EXPECT_EQ(file.Size, 12);
  EXPECT_EQ(VaultSize(), 256 + 40);
  EXPECT_EQ(OpenStored(file.Offset, file.Length, file.UUID), "hello, vault");

  auto conn = db_->Acquire();
  auto row = conn->Query("SELECT uuid, name, size, folder_id, mime_type, offset, length, is_deleted, blurhash IS NULL "
                         "FROM files WHERE id = ?",
                         {file.ID});
  ASSERT_TRUE(*row->Step());
  EXPECT_EQ(row->Text(0), file.UUID);
  EXPECT_EQ(row->Text(1), "greeting.txt");
  EXPECT_EQ(row->Int64(2), 12);
  EXPECT_EQ(row->Int64(3), 1);
  EXPECT_EQ(row->Text(4), "text/plain");
  EXPECT_EQ(row->Int64(5), 256);
  EXPECT_EQ(row->Int64(6), 40);
  EXPECT_EQ(row->Int64(7), 0);
  EXPECT_EQ(row->Int64(8), 1);
}

TEST_F(FileStoreTest, ZeroByteFileIsA28ByteBlob) {
  FileMetadata file = StoreOk("");
  EXPECT_EQ(file.Length, 28);
  EXPECT_EQ(VaultSize(), 256 + 28);
  EXPECT_EQ(OpenStored(file.Offset, file.Length, file.UUID), "");
}

TEST_F(FileStoreTest, LargeFileStreamsThroughManyChunks) {
  std::string content(3 * (1 << 20) + 12345, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  FileMetadata file = StoreOk(content);
  EXPECT_EQ(OpenStored(file.Offset, file.Length, file.UUID), content);
}

struct RefusedCase {
  const char* name;
  std::function<std::string(const std::string&)> digest;  // from the true digest
  std::int64_t sizeDelta;
  const Error* expected;
};

class RefusedStoreTest : public FileStoreTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStoreTest, LeavesVaultAndDatabaseAsTheyWere) {
  // A free region that the refused store would take.
  StoreOk(std::string(100, 'a'));
  FileMetadata freed = StoreOk(std::string(100, 'b'));
  StoreOk(std::string(100, 'c'));
  ASSERT_TRUE(store_->DeleteFiles({freed.ID}));
  const std::string vaultBefore = Vault();
  const auto freeBefore = FreeList();

  const std::string content(100, 'z');
  StringReader reader(content);
  auto stored = store_->StoreFile(1, static_cast<std::int64_t>(content.size()) + GetParam().sizeDelta,
                                  GetParam().digest(Sha256Hex(content)), "x", "text/plain", reader);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), *GetParam().expected) << stored.error().Text();
  EXPECT_EQ(stored.error().Unwrap(), nullptr);
  EXPECT_EQ(FreeList(), freeBefore);
  EXPECT_EQ(VaultSize(), static_cast<std::int64_t>(vaultBefore.size()));
  EXPECT_EQ(Count("SELECT count(*) FROM files WHERE is_deleted = 0"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedStoreTest,
    ::testing::Values(
        RefusedCase{"UpperCaseDigest",
                    [](const std::string& d) {
                      std::string upper = d;
                      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                      return upper;
                    },
                    0, &ErrHashMismatch},
        RefusedCase{"OneBitOffDigest",
                    [](const std::string& d) {
                      std::string other = d;
                      other[10] = other[10] == '0' ? '1' : '0';
                      return other;
                    },
                    0, &ErrHashMismatch},
        RefusedCase{"ShortDigest", [](const std::string& d) { return d.substr(0, 63); }, 0, &ErrHashMismatch},
        RefusedCase{"ClaimedSizeLarger", [](const std::string& d) { return d; }, 1, &ErrStoreFile},
        RefusedCase{"ClaimedSizeSmaller", [](const std::string& d) { return d; }, -1, &ErrStoreFile},
        RefusedCase{"NegativeClaimedSize", [](const std::string& d) { return d; }, -1000, &ErrStoreFile}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FileStoreTest, DigestIsCheckedBeforeSize) {
  const std::string content = "abc";
  StringReader reader(content);
  auto stored = store_->StoreFile(1, 99, Sha256Hex("other"), "x", "text/plain", reader);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), ErrHashMismatch);
}

TEST_F(FileStoreTest, ReadErrorIsWrappedOnceAndTheAppendIsUndone) {
  const Error tooLarge{"http: request body too large"};
  const std::string content(3 << 20, 'q');
  StringReader reader(content, (2 << 20) + 5, tooLarge);
  auto stored = store_->StoreFile(1, static_cast<std::int64_t>(content.size()), Sha256Hex(content), "x",
                                  "text/plain", reader);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), ErrReadFileData);
  EXPECT_EQ(stored.error().Text(), "failed to read file data: http: request body too large");
  ASSERT_NE(stored.error().Unwrap(), nullptr);
  EXPECT_EQ(*stored.error().Unwrap(), tooLarge);
  EXPECT_EQ(VaultSize(), 256);
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 0);
}

TEST_F(FileStoreTest, BestFitTakesTheSmallestRegionWithTheLowestId) {
  // Regions of 100, 60 and 60 bytes inside a vault grown to hold them.
  std::filesystem::resize_file(authutils::GetNVaultPath(), 256 + 220);
  ASSERT_TRUE(db_->Exec("INSERT INTO free_spaces (id, offset, length) VALUES (1, 256, 100), (2, 356, 60), "
                        "(3, 416, 60)"));
  FileMetadata file = StoreOk(std::string(22, 'f'));  // a 50-byte blob
  EXPECT_EQ(file.Offset, 356);
  EXPECT_EQ(FreeList(), (std::vector<std::string>{"1:256:100", "3:416:60"}));
  EXPECT_EQ(VaultSize(), 256 + 220);
  EXPECT_EQ(OpenStored(file.Offset, file.Length, file.UUID), std::string(22, 'f'));
}

TEST_F(FileStoreTest, BlobThatFitsNoRegionIsAppended) {
  StoreOk(std::string(10, 'a'));  // a 38-byte blob at 256
  ASSERT_TRUE(db_->Exec("INSERT INTO free_spaces (offset, length) VALUES (256, 38)"));
  FileMetadata file = StoreOk(std::string(11, 'b'));
  EXPECT_EQ(file.Offset, 256 + 38);
  EXPECT_EQ(FreeList().size(), 1u);
}

TEST_F(FileStoreTest, FailedInsertKeepsTheReusedRegionFreeAndScramblesIt) {
  FileMetadata first = StoreOk(std::string(100, 'a'));
  StoreOk(std::string(100, 'b'));
  ASSERT_TRUE(store_->DeleteFiles({first.ID}));
  const auto freeBefore = FreeList();
  const std::string regionBefore = Vault().substr(256, 128);
  {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn->Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto stored = Store(std::string(100, 'c'));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), ErrStoreFile);
  EXPECT_EQ(FreeList(), freeBefore);
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 2);
  EXPECT_EQ(VaultSize(), 256 + 2 * 128);
  // Neither the old bytes nor the attempt are left in the region.
  EXPECT_NE(Vault().substr(256, 128), regionBefore);
}

TEST_F(FileStoreTest, IdenticalContentsGiveDifferentBlobs) {
  FileMetadata a = StoreOk("same bytes");
  FileMetadata b = StoreOk("same bytes");
  EXPECT_NE(a.UUID, b.UUID);
  std::string vault = Vault();
  EXPECT_NE(vault.substr(a.Offset, a.Length), vault.substr(b.Offset, b.Length));
  EXPECT_EQ(OpenStored(b.Offset, b.Length, b.UUID), "same bytes");
}

TEST_F(FileStoreTest, ClaimedTypeIsStoredEvenWhenTheContentsSayOtherwise) {
  FileMetadata file = StoreOk(PngBytes(), "picture", "text/plain");
  auto conn = db_->Acquire();
  EXPECT_EQ(conn->QueryText("SELECT mime_type FROM files WHERE id = ?", {file.ID}).value_or(""), "text/plain");
}

// A reader that ends the session halfway, as a lock during an upload does.
class LockingReader : public Reader {
 public:
  LockingReader(std::string data, std::shared_ptr<authutils::DatabaseKey> key)
      : inner_(std::move(data)), key_(std::move(key)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (++reads_ == 50) key_->Wipe();
    return inner_.Read(buffer);
  }

 private:
  StringReader inner_;
  std::shared_ptr<authutils::DatabaseKey> key_;
  int reads_ = 0;
};

TEST_F(FileStoreTest, StoreThatOutlivesItsSessionCommitsNothing) {
  const std::string content(1 << 20, 'k');
  LockingReader reader(content, key_);
  auto stored = store_->StoreFile(1, static_cast<std::int64_t>(content.size()), Sha256Hex(content), "x",
                                  "text/plain", reader);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), ErrStoreFile);
  EXPECT_EQ(VaultSize(), 256);
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 0);

  // And a store that starts after the wipe fails as well.
  auto after = Store("later");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ErrStoreFile);
}

TEST_F(FileStoreTest, StoreRacingADeletionNeverLosesTheNewBlob) {
  const std::string big(4 << 20, 'o');
  for (int round = 0; round < 5; ++round) {
    FileMetadata old = StoreOk(big);
    std::thread deleter([&] { EXPECT_TRUE(store_->DeleteFiles({old.ID})); });
    FileMetadata fresh = StoreOk(big.substr(0, big.size() - 1) + "n");
    deleter.join();
    EXPECT_EQ(OpenStored(fresh.Offset, fresh.Length, fresh.UUID), big.substr(0, big.size() - 1) + "n")
        << "round " << round;
  }
}

}  // namespace
}  // namespace nivra::filestore::testing
