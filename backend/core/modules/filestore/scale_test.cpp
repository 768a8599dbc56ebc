// By hand (NIVRA_LARGE_TESTS=1): storing and deleting on a vault of
// 1,000,000 files in 1,000 folders with 100,000 free regions, beside the
// same on an empty vault. It prints the figures; `make bench` judges them.
#include <fcntl.h>

#include <chrono>
#include <cstdlib>

#include "backend/base/file.h"
#include "backend/core/modules/filestore/testing/filestore_fixture.h"

namespace nivra::filestore::testing {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class ScaleTest : public FileStoreTest {
 protected:
  void SetUp() override {
    if (std::getenv("NIVRA_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set NIVRA_LARGE_TESTS=1";
    FileStoreTest::SetUp();
  }

  // Rows written straight into the database, over a sparse vault of the
  // matching size: live files of 64 KiB, and free regions too small for one.
  void Seed(std::int64_t files, std::int64_t freeRegions) {
    constexpr std::int64_t kBlob = 65536 + 28;
    ASSERT_TRUE(db_->Exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                          "INSERT INTO folders (id, name) SELECT i, 'folder ' || i FROM n"));
    ASSERT_TRUE(db_->Exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO files (uuid, name, size, folder_id, mime_type, offset, length, is_deleted, created_at, "
        "updated_at) SELECT lower(hex(randomblob(16))), 'f' || i, 65536, 1 + i % 1000, 'application/octet-stream', "
        "256 + i * ?, ?, 0, datetime('now'), datetime('now') FROM n",
        {files, kBlob, kBlob}));
    const std::int64_t freeStart = 256 + files * kBlob;
    ASSERT_TRUE(db_->Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
                          "INSERT INTO free_spaces (offset, length, created_at) "
                          "SELECT ? + i * 65536, 1000 + abs(random()) % 60000, datetime('now') FROM n",
                          {freeRegions, freeStart}));
    // As a vault opened afresh finds it.
    ASSERT_TRUE(db_->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    std::filesystem::resize_file(authutils::GetNVaultPath(),
                                 static_cast<std::uintmax_t>(freeStart + freeRegions * 65536));
  }

  // Median ms of storing one 64 KiB file, and ms of deleting `ids`.
  std::pair<double, double> Measure(const std::vector<std::int64_t>& ids) {
    const std::string content(65536, 'x');
    std::vector<double> stores;
    for (int i = 0; i < 31; ++i) {
      auto start = Clock::now();
      StoreOk(content);
      stores.push_back(Ms(Clock::now() - start));
    }
    auto start = Clock::now();
    EXPECT_TRUE(store_->DeleteFiles(ids));
    return {Median(stores), Ms(Clock::now() - start)};
  }
};

TEST_F(ScaleTest, StoreAndDeleteCostTheSameOnALargeVault) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(StoreOk(std::string(65536, 'e')).ID);
  auto [emptyStore, emptyDelete] = Measure(ids);

  ASSERT_TRUE(db_->Exec("DELETE FROM files"));
  ASSERT_TRUE(db_->Exec("DELETE FROM free_spaces"));
  auto seedStart = Clock::now();
  Seed(1'000'000, 100'000);
  std::printf("seeded in %.0f ms\n", Ms(Clock::now() - seedStart));
  ids.clear();
  for (std::int64_t id = 500'000; id < 501'000; ++id) ids.push_back(id);
  // The blobs to be deleted get blocks of the disk, as on the empty vault,
  // so that both overwrite written space rather than holes.
  {
    auto offset = db_->QueryInt64("SELECT min(offset) FROM files WHERE id >= 500000");
    auto end = db_->QueryInt64("SELECT max(offset + length) FROM files WHERE id < 501000");
    ASSERT_TRUE(offset && end);
    auto vault = File::Open(authutils::GetNVaultPath(), O_WRONLY);
    ASSERT_TRUE(vault);
    const std::string block(1 << 20, 'b');
    for (std::int64_t at = *offset; at < *end; at += static_cast<std::int64_t>(block.size())) {
      ASSERT_TRUE(vault->WriteAllAt(AsBytes(block), static_cast<std::uint64_t>(at)));
    }
    ASSERT_TRUE(vault->Sync());
  }
  auto [largeStore, largeDelete] = Measure(ids);
  std::printf("store of 64 KiB: %.2f ms empty, %.2f ms large (%.2f x); deleting 1,000: %.0f ms empty, %.0f ms "
              "large (%.2f x)\n",
              emptyStore, largeStore, largeStore / emptyStore, emptyDelete, largeDelete, largeDelete / emptyDelete);
}

}  // namespace
}  // namespace nivra::filestore::testing
