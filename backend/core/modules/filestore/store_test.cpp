#include <array>
#include <atomic>
#include <future>
#include <latch>
#include <new>
#include <optional>
#include <thread>

#include "backend/core/modules/filestore/testing/filestore_fixture.h"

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
  // Read through plain SQL, so the row itself is checked and not the metadata that StoreFile fills
  // in separately. The last column is the result of IS NULL, so 1 means that no blurhash was
  // stored.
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

// The first read already reports the end of the body, yet a blob is still written: 0 bytes of
// content plus the 28 of overhead, which makes the vault 284 bytes long.
TEST_F(FileStoreTest, ZeroByteFileIsA28ByteBlob) {
  FileMetadata file = StoreOk("");
  EXPECT_EQ(file.Length, 28);
  EXPECT_EQ(VaultSize(), 256 + 28);
  EXPECT_EQ(OpenStored(file.Offset, file.Length, file.UUID), "");
}

TEST_F(FileStoreTest, LargeFileStreamsThroughManyChunks) {
  std::string content(3 * (1 << 20) + 12345, '\0');
  // The low byte of i * 131 alone repeats every 256 bytes. Mixing in i >> 9 stretches the period
  // to 128 KiB, so pieces misplaced by a smaller distance still show up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  FileMetadata file = StoreOk(content);
  EXPECT_EQ(OpenStored(file.Offset, file.Length, file.UUID), content);
}

// One way of misstating an upload whose body is itself intact. The test applies the digest
// function and the size delta to the true values, so a case with an unchanged digest and a delta
// of 0 would be stored.
struct RefusedCase {
  const char* name;
  std::function<std::string(const std::string&)> digest;  // from the true digest
  std::int64_t sizeDelta;
  // Points at one of the service's namespace-level errors, which outlive the cases.
  const Error* expected;
};

class RefusedStoreTest : public FileStoreTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStoreTest, LeavesVaultAndDatabaseAsTheyWere) {
  // A free region that the refused store would take.
  StoreOk(std::string(100, 'a'));
  // The middle one of three 128-byte blobs is deleted, so the free region lies at 256 + 128 = 384
  // with live data on both sides, and giving it back cannot simply shorten the vault.
  FileMetadata freed = StoreOk(std::string(100, 'b'));
  StoreOk(std::string(100, 'c'));
  ASSERT_TRUE(store_->DeleteFiles({freed.ID}));
  // Only the length of this copy is compared later. A reused region gets random bytes over the
  // failed attempt, so its contents may rightly differ.
  const std::string vaultBefore = Vault();
  const auto freeBefore = FreeList();

  const std::string content(100, 'z');
  StringReader reader(content);
  // The delta also decides where the attempt goes. Claiming 99 or 100 bytes needs 127 or 128 and
  // fits the freed region, while claiming 101 needs 129 and has to be appended, so both ways of
  // taking a region back are covered.
  auto stored = store_->StoreFile(1, static_cast<std::int64_t>(content.size()) + GetParam().sizeDelta,
                                  GetParam().digest(Sha256Hex(content)), "x", "text/plain", reader);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), *GetParam().expected) << stored.error().Text();
  // The caller gets the bare error; the detail goes to the log only. A read error is the one
  // failure that StoreFile returns with a cause inside.
  EXPECT_EQ(stored.error().Unwrap(), nullptr);
  // Holds because a reservation lives in memory: the free_spaces row is taken only inside the
  // group's transaction, which a refused store never reaches.
  EXPECT_EQ(FreeList(), freeBefore);
  EXPECT_EQ(VaultSize(), static_cast<std::int64_t>(vaultBefore.size()));
  EXPECT_EQ(Count("SELECT count(*) FROM files WHERE is_deleted = 0"), 2);
}

// Digest cases keep the true size and size cases keep the true digest, so each meets exactly one
// check. The negative case claims 100 - 1000 = -900 bytes, for which no region is reserved. The
// body is still read to its end, and the size comparison reports the failure before the pending
// one is looked at.
INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedStoreTest,
    ::testing::Values(
        RefusedCase{"UpperCaseDigest",
                    [](const std::string& d) {
                      std::string upper = d;
                      // The comparison is of exact text, so the same digest in upper case is
                      // refused. This needs at least one letter among the digest's digits.
                      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                      return upper;
                    },
                    0, &ErrHashMismatch},
        RefusedCase{"OneBitOffDigest",
                    [](const std::string& d) {
                      std::string other = d;
                      // Whatever the digit was, it changes: '0' becomes '1' and anything else
                      // becomes '0'. The result stays 64 valid hex digits, so only its value is
                      // wrong.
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
  // Both claims are wrong here, 99 against 3 bytes and a foreign digest, so the error returned
  // shows which check runs first.
  auto stored = store_->StoreFile(1, 99, Sha256Hex("other"), "x", "text/plain", reader);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), ErrHashMismatch);
}

TEST_F(FileStoreTest, ReadErrorIsWrappedOnceAndTheAppendIsUndone) {
  const Error tooLarge{"http: request body too large"};
  const std::string content(3 << 20, 'q');
  // The reader fails 5 bytes past 2 MiB, in the middle of the body. The claimed size and digest
  // are correct, so the read error is the only reason to refuse.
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
  // The blob needs 22 + 28 = 50 bytes. Both 60-byte regions fit more tightly than the 100-byte
  // one, and id 2 wins the tie over id 3. Its whole row leaves the free list; the 10 spare bytes
  // do not come back as a smaller region.
  EXPECT_EQ(file.Offset, 356);
  EXPECT_EQ(FreeList(), (std::vector<std::string>{"1:256:100", "3:416:60"}));
  EXPECT_EQ(VaultSize(), 256 + 220);
  EXPECT_EQ(OpenStored(file.Offset, file.Length, file.UUID), std::string(22, 'f'));
}

TEST_F(FileStoreTest, BlobThatFitsNoRegionIsAppended) {
  StoreOk(std::string(10, 'a'));  // a 38-byte blob at 256
  // This marks the live blob's own bytes as free, which is harmless only because the next blob
  // needs 11 + 28 = 39 bytes and must pass over a region of 38.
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
  // Taken after the deletion, so this is the region as the deletion left it, and a difference
  // later means that the failed store wrote there.
  const std::string regionBefore = Vault().substr(256, 128);
  {
    auto conn = db_->Acquire();
    // The trigger makes the insert fail after the free region's row was already taken in the same
    // savepoint, so the unchanged free list shows that the rollback covers both. A TEMP trigger
    // exists only on the connection that created it, so the store's transaction has to run on this
    // one.
    ASSERT_TRUE(conn->Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto stored = Store(std::string(100, 'c'));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), ErrStoreFile);
  EXPECT_EQ(FreeList(), freeBefore);
  // Two rows remain, those of the first two stores: deletion marks a row and does not remove it.
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 2);
  EXPECT_EQ(VaultSize(), 256 + 2 * 128);
  // Neither the old bytes nor the attempt are left in the region.
  EXPECT_NE(Vault().substr(256, 128), regionBefore);
}

TEST_F(FileStoreTest, IdenticalContentsGiveDifferentBlobs) {
  FileMetadata a = StoreOk("same bytes");
  FileMetadata b = StoreOk("same bytes");
  // Each store draws a new UUID and the file key is generated from it, so equal contents are
  // sealed under different keys.
  EXPECT_NE(a.UUID, b.UUID);
  std::string vault = Vault();
  EXPECT_NE(vault.substr(a.Offset, a.Length), vault.substr(b.Offset, b.Length));
  EXPECT_EQ(OpenStored(b.Offset, b.Length, b.UUID), "same bytes");
}

TEST_F(FileStoreTest, ClaimedTypeIsStoredEvenWhenTheContentsSayOtherwise) {
  // A mismatch between the claimed and the detected type is only logged, so the store succeeds and
  // the claim is what the row records.
  FileMetadata file = StoreOk(PngBytes(), "picture", "text/plain");
  auto conn = db_->Acquire();
  EXPECT_EQ(conn->QueryText("SELECT mime_type FROM files WHERE id = ?", {file.ID}).value_or(""), "text/plain");
}

// A peer's name is stored without the controls that would make it read as
// another one; the stored row and the returned metadata agree.
TEST_F(FileStoreTest, NamesAreStoredWithoutControlsThatHideTheirExtension) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a\u202Egpj.sh", "a_gpj.sh"},
      {"\u2066x\u2069\u200E.exe", "_x__.exe"},
      {"tab\tname.txt", "tab_name.txt"},
      {"Фото.jpg", "Фото.jpg"},
  };
  for (const auto& [sent, stored] : cases) {
    FileMetadata file = StoreOk("bytes", sent, "text/plain");
    EXPECT_EQ(file.Name, stored) << sent;
    auto conn = db_->Acquire();
    EXPECT_EQ(conn->QueryText("SELECT name FROM files WHERE id = ?", {file.ID}).value_or(""), stored) << sent;
  }
}

// A reader that ends the session halfway, as a lock during an upload does.
class LockingReader : public Reader {
 public:
  LockingReader(std::string data, std::shared_ptr<authutils::DatabaseKey> key)
      : inner_(std::move(data)), key_(std::move(key)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    // The wipe comes after the file key was made and the region reserved, and the body still
    // arrives whole. The digest and size checks therefore pass, and the store is stopped by the
    // check for a wiped key just before the commit. A body that takes fewer than 50 reads would
    // never trigger it.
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
    // The new blob has the same length as the old one, so it can reuse the region being freed or
    // go to the end, depending on who is first. Either is right, so only the contents are checked.
    // If the region were handed out before the deletion's overwrites ended, they would destroy the
    // new blob.
    FileMetadata old = StoreOk(big);
    std::thread deleter([&] { EXPECT_TRUE(store_->DeleteFiles({old.ID})); });
    FileMetadata fresh = StoreOk(big.substr(0, big.size() - 1) + "n");
    deleter.join();
    EXPECT_EQ(OpenStored(fresh.Offset, fresh.Length, fresh.UUID), big.substr(0, big.size() - 1) + "n")
        << "round " << round;
  }
}


// Serves `data` up to `stallAt` bytes, then waits until released.
class StallingReader : public Reader {
 public:
  StallingReader(std::string data, std::size_t stallAt) : inner_(std::move(data)), stallAt_(stallAt) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (served_ >= stallAt_) {
      // The exchange lets only the first stalled read fulfil the promise, since setting it twice
      // throws. Once the latch is released, later reads pass straight through the wait.
      if (!stalled_.exchange(true)) reached_.set_value();
      released_.wait();
    } else if (buffer.size() > stallAt_ - served_) {
      // The buffer is cut short so that the stall comes after exactly stallAt_ bytes, whatever
      // size the caller asks for.
      buffer = buffer.first(stallAt_ - served_);
    }
    auto n = inner_.Read(buffer);
    if (n) served_ += *n;
    return n;
  }
  // May be called once per reader, as a promise gives out its future only once.
  void WaitUntilStalled() { reached_.get_future().wait(); }
  void Release() { released_.count_down(); }

 private:
  StringReader inner_;
  std::size_t stallAt_;
  std::size_t served_ = 0;
  std::atomic<bool> stalled_{false};
  std::promise<void> reached_;
  std::latch released_{1};
};

// The services of one facade may overlap, across a lock and the next
// unlock. Made from one set of dependencies they share one book of regions:
// a store of the later one never lands where a store of the earlier one
// still streams in, and is not cut off when that store fails.
TEST_F(FileStoreTest, ServicesMadeFromOneSetOfDependenciesNeverShareARegion) {
  const std::string slow(200, 's');
  StallingReader stalled(slow, 100);
  auto first = std::async(std::launch::async, [&] {
    return store_->StoreFile(1, static_cast<std::int64_t>(slow.size()), Sha256Hex("not what is sent"), "slow",
                             "text/plain", stalled);
  });
  stalled.WaitUntilStalled();
  auto later = NewService(ctx_, db_, key_, deps_);
  StringReader reader("quick");
  auto quick = later->StoreFile(1, 5, Sha256Hex("quick"), "quick.txt", "text/plain", reader);
  stalled.Release();
  auto failed = first.get();

  ASSERT_TRUE(quick) << quick.error().Text();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ErrHashMismatch);
  EXPECT_EQ(OpenStored(quick->Offset, quick->Length, quick->UUID), "quick");
  EXPECT_EQ(watch_->Held(), 0u);
}

// Returns the spans sorted by offset, so that a caller finds an overlap by comparing neighbours.
// Deleted files are left out because their bytes may already be listed as free or reused.
std::vector<std::pair<std::int64_t, std::int64_t>> LiveAndFreeSpans(database::DB& db) {
  auto conn = db.Acquire();
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const char* sql : {"SELECT offset, length FROM files WHERE is_deleted = 0", "SELECT offset, length FROM free_spaces"}) {
    auto rows = conn->Query(sql);
    while (*rows->Step()) spans.emplace_back(rows->Int64(0), rows->Int64(1));
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

// A body that stops arriving holds up neither another store nor a listing:
// nothing of the database and no lock is held while a body streams in.
TEST_F(FileStoreTest, AStalledBodyHoldsUpNeitherAnotherStoreNorAListing) {
  const std::string slow(3 << 20, 's');
  StallingReader stalled(slow, (1 << 20) + 100);
  auto first = std::async(std::launch::async, [&] {
    return store_->StoreFile(1, static_cast<std::int64_t>(slow.size()), Sha256Hex(slow), "slow", "text/plain",
                             stalled);
  });
  stalled.WaitUntilStalled();

  auto second = std::async(std::launch::async, [&] { return Store("quick", "quick.txt"); });
  // Held up, either would wait until the release below: however slow the
  // machine, a minute tells the two apart.
  const bool secondDone = second.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  auto listing = std::async(std::launch::async, [&] { return store_->GetStoredFolders(); });
  const bool listed = listing.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  stalled.Release();
  EXPECT_TRUE(secondDone) << "the second store waited for the first one's body";
  EXPECT_TRUE(listed) << "the listing waited for the first one's body";

  auto quick = second.get();
  auto big = first.get();
  ASSERT_TRUE(quick) << quick.error().Text();
  ASSERT_TRUE(big) << big.error().Text();
  EXPECT_TRUE(listing.get());
  EXPECT_EQ(OpenStored(quick->Offset, quick->Length, quick->UUID), "quick");
  EXPECT_EQ(OpenStored(big->Offset, big->Length, big->UUID), slow);
  // The first reserved first, at the end of the vault; the second behind it.
  EXPECT_EQ(big->Offset, 256);
  EXPECT_EQ(quick->Offset, 256 + big->Length);
}

// Stores at once, into free regions and at the end of the vault, with
// deletions freeing regions meanwhile: no two ever share a byte, and every
// stored blob opens to what was sent.
TEST_F(FileStoreTest, StoresAtOnceNeverShareARegion) {
  std::vector<FileMetadata> old;
  for (int i = 0; i < 12; ++i) old.push_back(StoreOk(std::string(1000 + 300 * i, 'o')));
  std::vector<std::int64_t> every;
  for (std::size_t i = 0; i < old.size(); i += 2) every.push_back(old[i].ID);
  ASSERT_TRUE(store_->DeleteFiles(every));

  constexpr int kThreads = 6, kEach = 8;
  std::vector<std::vector<std::pair<FileMetadata, std::string>>> stored(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string content(500 + 400 * ((t * kEach + i) % 9), static_cast<char>('a' + t));
        if (auto file = Store(content)) stored[t].emplace_back(*file, content);
        if (t == 0 && i == 3) (void)store_->DeleteFiles({old[1].ID, old[3].ID});
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::size_t count = 0;
  for (const auto& files : stored) {
    for (const auto& [file, content] : files) {
      EXPECT_EQ(OpenStored(file.Offset, file.Length, file.UUID), content);
      ++count;
    }
  }
  EXPECT_EQ(count, std::size_t{kThreads * kEach});
  std::int64_t end = 0;
  for (const auto& [offset, length] : LiveAndFreeSpans(*db_)) {
    EXPECT_GE(offset, end) << "overlap at " << offset;
    end = offset + length;
  }
  EXPECT_LE(end, VaultSize());
  EXPECT_EQ(watch_->Held(), 0u);
}

// How the sync of a group's blobs goes wrong: it reports an error, or it
// throws, as the write of its rows would when memory runs out.
enum class SyncFault { kError, kThrow };

void PrintTo(SyncFault fault, std::ostream* out) { *out << (fault == SyncFault::kError ? "Error" : "Throw"); }

class FailedSyncTest : public FileStoreTest, public ::testing::WithParamInterface<SyncFault> {};

// A group whose sync fails fails every store in it, the one that led the
// group and the one that waited, and none of them leaves a row; their
// regions are taken back. The store before the group, whose sync held the
// group open, is kept, and the group commit goes on for the store after.
TEST_P(FailedSyncTest, FailsEveryStoreOfItsGroupAndNoOther) {
  const SyncFault fault = GetParam();
  // Shared with stores a hung group commit would leave behind.
  struct Run {
    std::atomic<int> syncs{0};
    std::array<std::optional<Result<FileMetadata>>, 3> outcomes;
    std::array<bool, 3> threw{};
  };
  auto run = std::make_shared<Run>();
  Dependencies deps = deps_;
  deps.syncVault = [run, watch = watch_, fault](File& vault) -> Status {
    int sync = ++run->syncs;
    // The first group is written only once two stores wait behind it.
    if (sync == 1) watch->WaitForWaiting(2);
    if (sync != 2) return vault.DataSync();
    if (fault == SyncFault::kThrow) throw std::bad_alloc();
    return Fail(Error("input/output error"));
  };
  auto store = NewService(ctx_, db_, key_, deps);
  const std::array<std::string, 3> contents = {"leader" + std::string(5000, 'l'), "first-" + std::string(7000, 'a'),
                                               "second" + std::string(9000, 'b')};
  auto storeOne = [run, store, contents](std::size_t i) {
    return [run, store, contents, i] {
      StringReader reader(contents[i]);
      try {
        run->outcomes[i] = store->StoreFile(1, static_cast<std::int64_t>(contents[i].size()),
                                            Sha256Hex(contents[i]), contents[i].substr(0, 6), "text/plain", reader);
      } catch (const std::bad_alloc&) {
        run->threw[i] = true;
      }
    };
  };
  {
    Callers callers(watch_);
    callers.Start(storeOne(0));
    while (run->syncs.load() == 0) std::this_thread::yield();
    callers.Start(storeOne(1));
    callers.Start(storeOne(2));
    ASSERT_TRUE(callers.WaitForAll()) << "a store of the failed group was never let go";
  }

  ASSERT_TRUE(run->outcomes[0] && *run->outcomes[0]) << "the store before the group failed";
  const FileMetadata kept = **run->outcomes[0];
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(contents[i].substr(0, 6));
    if (fault == SyncFault::kThrow) {
      EXPECT_TRUE(run->threw[i]);
    } else {
      ASSERT_TRUE(run->outcomes[i]);
      ASSERT_FALSE(*run->outcomes[i]);
      EXPECT_EQ(run->outcomes[i]->error(), ErrStoreFile);
    }
  }
  EXPECT_EQ(run->syncs.load(), 2) << "the two failed stores did not share one group";
  EXPECT_EQ(watch_->GroupsThrown(), fault == SyncFault::kThrow ? 1u : 0u);
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 1);
  EXPECT_EQ(OpenStored(kept.Offset, kept.Length, kept.UUID), contents[0]);
  // What the failed stores took is cut off the vault or recorded as free.
  std::int64_t freeBytes = Count("SELECT coalesce(sum(length), 0) FROM free_spaces");
  EXPECT_EQ(VaultSize(), kept.Offset + kept.Length + freeBytes);
  EXPECT_EQ(watch_->Held(), 0u);

  StringReader reader("after");
  auto after = store->StoreFile(1, 5, Sha256Hex("after"), "after", "text/plain", reader);
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(OpenStored(after->Offset, after->Length, after->UUID), "after");
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSyncTest, ::testing::Values(SyncFault::kError, SyncFault::kThrow),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

// Linux lists one directory entry per thread of the process here, so the number of entries is the
// number of threads.
std::ptrdiff_t ThreadCount() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// Counts the process's threads at every read of the body.
class ThreadCountingReader : public Reader {
 public:
  explicit ThreadCountingReader(std::string data) : inner_(std::move(data)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    // Keeps the highest count seen, so a thread that lives for only part of the store is noticed
    // too. Reads run on the storing thread, so the field needs no lock.
    most_ = std::max(most_, ThreadCount());
    return inner_.Read(buffer);
  }
  std::ptrdiff_t most_ = 0;

 private:
  StringReader inner_;
};

// The blob pipeline's workers live as long as the store: once they run, a
// store of many chunks starts no thread of its own.
TEST_F(FileStoreTest, AStoreStartsNoThreadOfItsOwn) {
  const std::string big(4 << 20, 'w');
  // Brings the workers up first, so that they are already part of the count the second store is
  // measured against.
  StoreOk(big);
  const std::ptrdiff_t before = ThreadCount();
  ThreadCountingReader reader(big);
  auto stored = store_->StoreFile(1, static_cast<std::int64_t>(big.size()), Sha256Hex(big), "x", "text/plain", reader);
  ASSERT_TRUE(stored);
  EXPECT_EQ(reader.most_, before);
  EXPECT_EQ(OpenStored(stored->Offset, stored->Length, stored->UUID), big);
}

}  // namespace
}  // namespace nivra::filestore::testing
