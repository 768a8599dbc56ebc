#include "backend/core/modules/filestore/filestoreutils/blob.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "backend/core/modules/auth/authutils/encryption.h"
#include "backend/testsupport/no_new_threads.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::filestoreutils {
namespace {

const Bytes kKey(32, 0x5C);

class BlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = File::Open(home_.Root() / "vault", O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(file);
    vault_ = std::move(*file);
  }

  BlobSealer::Outcome Seal(const std::string& data, std::int64_t offset, std::int64_t writeLimit,
                           BlobWorkers* workers = nullptr, std::function<Status(File&)> syncBehind = {},
                           std::int64_t syncStride = kSyncStride) {
    BlobSealer sealer(kKey, BlobSealer::Placement{&vault_, offset, writeLimit, std::move(syncBehind), syncStride},
                      workers, static_cast<std::int64_t>(data.size()));
    for (std::size_t at = 0; at < data.size();) {
      auto chunk = sealer.TakeChunk();
      chunk->length = std::min(data.size() - at, chunk->bytes.size());
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), chunk->length, chunk->bytes.begin());
      at += chunk->length;
      sealer.Push(std::move(chunk));
    }
    return sealer.Finish();
  }

  std::string Read(std::int64_t offset, std::int64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    EXPECT_TRUE(vault_.ReadExactAt({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()},
                                   static_cast<std::uint64_t>(offset)));
    return bytes;
  }

  testsupport::TempHome home_;
  File vault_;
};

TEST_F(BlobTest, StreamedBlobIsExactlyTheSealedBox) {
  std::string data(2 * kChunkSize + 777, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  auto outcome = Seal(data, 100, static_cast<std::int64_t>(data.size()));
  ASSERT_TRUE(outcome.sealed);
  EXPECT_EQ(outcome.bytes, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(outcome.sha256Hex.size(), 64u);

  // The whole-buffer opener of the header's sealed box reads it unchanged.
  std::string box = Read(100, static_cast<std::int64_t>(data.size()) + kBlobOverhead);
  auto opened = authutils::DecryptData(AsBytes(box), kKey);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), data);

  std::string streamed;
  ASSERT_TRUE(OpenBlob(vault_, 100, static_cast<std::int64_t>(box.size()), kKey, [&](ByteView part) {
    streamed.append(reinterpret_cast<const char*>(part.data()), part.size());
    return Ok();
  }));
  EXPECT_EQ(streamed, data);
}

// Opening reads in pieces of its own, smaller than a chunk: every length
// around a piece's and a chunk's edge comes back whole and in order.
TEST_F(BlobTest, OpeningReturnsEveryLengthWholeAcrossPieceEdges) {
  constexpr std::size_t kPiece = 256 << 10;
  for (std::size_t size : {std::size_t{1}, kPiece - 1, kPiece, kPiece + 1, 4 * kPiece + 3, kChunkSize + 1,
                           17 * kPiece + 11}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 11);
    ASSERT_TRUE(Seal(data, 64, static_cast<std::int64_t>(size)).sealed) << size;
    std::string streamed;
    ASSERT_TRUE(OpenBlob(vault_, 64, static_cast<std::int64_t>(size) + kBlobOverhead, kKey, [&](ByteView part) {
      streamed.append(reinterpret_cast<const char*>(part.data()), part.size());
      return Ok();
    })) << size;
    EXPECT_EQ(streamed, data) << size;
  }
}

TEST_F(BlobTest, BytesBeyondTheLimitAreHashedButNotWritten) {
  auto outcome = Seal("0123456789", 0, 4);
  EXPECT_EQ(outcome.bytes, 10);
  EXPECT_EQ(vault_.Size().value_or(0), 12u + 4u);  // nonce and four bytes; no tag for a short count
}

TEST_F(BlobTest, AnyChangedByteFailsToOpen) {
  const std::string data(5000, 'd');
  ASSERT_TRUE(Seal(data, 0, 5000).sealed);
  const std::int64_t length = 5000 + kBlobOverhead;
  for (std::int64_t at : {std::int64_t{0}, std::int64_t{11}, std::int64_t{12}, std::int64_t{4000}, length - 1}) {
    std::string original = Read(at, 1);
    std::string flipped(1, static_cast<char>(original[0] ^ 0x01));
    ASSERT_TRUE(vault_.WriteAllAt(AsBytes(flipped), static_cast<std::uint64_t>(at)));
    EXPECT_FALSE(OpenBlob(vault_, 0, length, kKey, [](ByteView) { return Ok(); })) << at;
    ASSERT_TRUE(vault_.WriteAllAt(AsBytes(original), static_cast<std::uint64_t>(at)));
  }
  EXPECT_TRUE(OpenBlob(vault_, 0, length, kKey, [](ByteView) { return Ok(); }));
  EXPECT_FALSE(OpenBlob(vault_, 0, length, Bytes(32, 0x01), [](ByteView) { return Ok(); }));
}

// A blob of several chunks whose sink refuses a piece, or whose end lies past
// the vault's: opening fails with that cause, and the sink sees nothing after
// its refusal.
TEST_F(BlobTest, OpeningStopsAtTheFirstFailureOfTheSinkOrTheVault) {
  const std::string data(5 * kChunkSize + 3, 'm');
  ASSERT_TRUE(Seal(data, 0, static_cast<std::int64_t>(data.size())).sealed);
  const auto length = static_cast<std::int64_t>(data.size()) + kBlobOverhead;
  const Error refused{"sink refused"};

  int calls = 0;
  auto opened = OpenBlob(vault_, 0, length, kKey, [&](ByteView) { return ++calls == 2 ? Status(Fail(refused)) : Ok(); });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), refused);
  EXPECT_EQ(calls, 2);

  // Cut inside the third chunk: the tag at the end is gone as well.
  ASSERT_EQ(::truncate((home_.Root() / "vault").c_str(), static_cast<off_t>(2 * kChunkSize + 100)), 0);
  std::uint64_t seen = 0;
  opened = OpenBlob(vault_, 0, length, kKey, [&](ByteView part) {
    seen += part.size();
    return Ok();
  });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ErrUnexpectedEof);
  EXPECT_LE(seen, 2 * kChunkSize);
}

// Out of threads, a blob is still sealed, written and opened, by the
// caller's thread alone, and stays the same sealed box; a sink's refusal
// still stops the opening.
TEST_F(BlobTest, WithoutThreadsTheCallersThreadDoesEveryStage) {
  std::string data(3 * kChunkSize + 5, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  const auto length = static_cast<std::int64_t>(data.size()) + kBlobOverhead;
  const Error refused{"sink refused"};
  std::optional<BlobSealer::Outcome> outcome;
  std::string streamed;
  Status opened = Ok();
  Status refusal = Ok();
  int calls = 0;
  bool ran = testsupport::RunWithoutNewThreads([&] {
    outcome = Seal(data, 40, static_cast<std::int64_t>(data.size()));
    opened = OpenBlob(vault_, 40, length, kKey, [&](ByteView part) {
      streamed.append(reinterpret_cast<const char*>(part.data()), part.size());
      return Ok();
    });
    refusal = OpenBlob(vault_, 40, length, kKey, [&](ByteView) { return ++calls == 2 ? Status(Fail(refused)) : Ok(); });
  });
  if (!ran) GTEST_SKIP() << "thread creation cannot be refused here (no seccomp filter)";

  ASSERT_TRUE(outcome && outcome->sealed);
  EXPECT_EQ(outcome->bytes, static_cast<std::int64_t>(data.size()));
  auto box = Read(40, length);
  auto decrypted = authutils::DecryptData(AsBytes(box), kKey);
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(std::string(decrypted->begin(), decrypted->end()), data);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(streamed, data);
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error(), refused);
  EXPECT_EQ(calls, 2);
}


// The workers of a store serve several blobs at once, each chunk of each
// blob in its order.
TEST_F(BlobTest, SharedWorkersSealSeveralBlobsAtOnce) {
  BlobWorkers workers;
  ASSERT_TRUE(workers.Start());
  std::vector<std::string> data;
  for (int i = 0; i < 4; ++i) {
    data.emplace_back(3 * kChunkSize + 1000 * i + 7, '\0');
    for (std::size_t j = 0; j < data.back().size(); ++j) data.back()[j] = static_cast<char>(j * (i + 3) + (j >> 12));
  }
  std::vector<std::int64_t> offsets;
  std::int64_t at = 0;
  for (const auto& d : data) {
    offsets.push_back(at);
    at += static_cast<std::int64_t>(d.size()) + kBlobOverhead;
  }
  std::vector<BlobSealer::Outcome> outcomes(data.size());
  std::vector<std::thread> stores;
  for (std::size_t i = 0; i < data.size(); ++i) {
    stores.emplace_back([&, i] {
      outcomes[i] = Seal(data[i], offsets[i], static_cast<std::int64_t>(data[i].size()), &workers);
    });
  }
  for (auto& store : stores) store.join();
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_TRUE(outcomes[i].sealed) << i;
    auto opened = authutils::DecryptData(AsBytes(Read(offsets[i], static_cast<std::int64_t>(data[i].size()) + kBlobOverhead)), kKey);
    ASSERT_TRUE(opened) << i;
    EXPECT_EQ(std::string(opened->begin(), opened->end()), data[i]) << i;
  }
}

// A long blob is brought to the disk while it streams in, a stride at a
// time, and a sync that fails there fails the blob though every write went
// through: the store's own sync at the end might not hear of it again.
TEST_F(BlobTest, LongBlobIsSyncedBehindTheWriterAndItsFailureCounts) {
  BlobWorkers workers;
  ASSERT_TRUE(workers.Start());
  std::string data(12 * kChunkSize + 5, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + (i >> 16));
  const auto size = static_cast<std::int64_t>(data.size());
  const std::int64_t stride = 2 * static_cast<std::int64_t>(kChunkSize);

  std::atomic<int> syncs{0};
  auto synced = Seal(data, 0, size, &workers, [&](File& vault) {
    ++syncs;
    return vault.DataSync();
  }, stride);
  ASSERT_TRUE(synced.sealed) << synced.sealed.error().Text();
  EXPECT_GE(syncs.load(), 1);
  EXPECT_LE(syncs.load(), 6);  // at most one a stride
  auto opened = authutils::DecryptData(AsBytes(Read(0, size + kBlobOverhead)), kKey);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), data);

  const Error gone{"disk gone"};
  auto failed = Seal(data, size + kBlobOverhead, size, &workers, [&](File&) { return Status(Fail(gone)); }, stride);
  ASSERT_FALSE(failed.sealed);
  EXPECT_EQ(failed.sealed.error(), gone);
  EXPECT_EQ(failed.bytes, size);
}

}  // namespace
}  // namespace nivra::filestoreutils
