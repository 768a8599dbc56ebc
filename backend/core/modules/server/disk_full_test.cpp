// The receiver on a file system that fills up: the vault and its database
// live on a tmpfs of a few MiB of this process's own, mounted in a private
// mount namespace, so that a real ENOSPC meets a real upload.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "backend/core/modules/filestore/filestoreutils/blob.h"
#include "backend/core/modules/server/testing/receiver_fixture.h"

namespace nivra::server {
namespace {

using testing::ReceiverTest;

// Set by main, before any thread exists: a mount namespace is shared by the
// threads started after the unshare, and by no other process.
bool privateMounts = false;

constexpr std::size_t kKiB = 1024;

std::string Content(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 4099) & 0xFF);
  return bytes;
}

class DiskFullTest : public ReceiverTest {
 protected:
  void SetUp() override {
    if (!privateMounts) GTEST_SKIP() << "no private mount namespace here (needs root or CAP_SYS_ADMIN)";
    std::filesystem::create_directories(home_.DataHome());
    if (::mount("tmpfs", home_.DataHome().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
    // The batch is announced as if the space were there: what is tested is a
    // disk that fills after the announcement was let through.
    freeSpace_ = []() -> Result<std::uint64_t> { return std::uint64_t{1} << 40; };
    ReceiverTest::SetUp();
    StartReceiver();
  }

  void TearDown() override {
    ReceiverTest::TearDown();
    // Lazily: the database is still open until the fixture is destroyed.
    if (mounted_) ::umount2(home_.DataHome().c_str(), MNT_DETACH);
  }

  std::uint64_t FreeBytes() {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(home_.DataHome().c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  // Takes the file system's free space down to `leave` bytes, or to nothing.
  void Fill(std::uint64_t leave) {
    int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const std::string zeros(64 * kKiB, '\0');
    for (;;) {
      std::uint64_t free = FreeBytes();
      if (free <= leave) break;
      auto n = ::write(fd, zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), free - leave)));
      if (n < 0 && errno == ENOSPC) break;
      ASSERT_GT(n, 0) << std::strerror(errno);
    }
    ::close(fd);
  }

  std::filesystem::path Filler() { return home_.DataHome() / "filler"; }
  std::uint64_t VaultSize() { return std::filesystem::file_size(authutils::GetNVaultPath()); }

  // Registers, announces `files` and has the batch accepted: fileId →
  // transmissionId, and the session.
  std::pair<std::string, std::map<std::string, std::string>> Accepted(
      const std::vector<std::pair<std::string, std::string>>& files) {
    std::string session = Register();
    return {session, PrepareAccepted(Announcement(session, files))};
  }

  testsupport::HttpResponse UploadOne(const std::string& name, const std::string& content) {
    auto [session, ids] = Accepted({{name, content}});
    return Upload(session, ids["id-" + name], "id-" + name, content);
  }

  std::string Exported(const std::string& name) {
    auto id = db_->QueryInt64("SELECT id FROM files WHERE name = ? AND is_deleted = 0", {name});
    if (!id) return "(no live row for " + name + ")";
    auto paths = fileService_->ExportFiles({*id});
    if (!paths || paths->size() != 1) return "(export failed)";
    std::string text = testsupport::ReadFileText(paths->front());
    std::filesystem::remove(paths->front());
    return text;
  }

  std::vector<std::string> FreeList() {
    auto conn = db_->Acquire();
    auto rows = conn->Query("SELECT id, offset, length FROM free_spaces ORDER BY id");
    std::vector<std::string> list;
    while (rows && rows->Step().value_or(false)) {
      list.push_back(std::to_string(rows->Int64(0)) + ":" + std::to_string(rows->Int64(1)) + ":" +
                     std::to_string(rows->Int64(2)));
    }
    return list;
  }

  // The database passes its own check, and the live blobs and the free
  // regions lie inside the vault without overlapping one another.
  void ExpectConsistent() {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->QueryText("PRAGMA integrity_check").value_or("(failed)"), "ok");
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const char* sql : {"SELECT offset, length FROM files WHERE is_deleted = 0",
                            "SELECT offset, length FROM free_spaces"}) {
      auto rows = conn->Query(sql);
      ASSERT_TRUE(rows);
      while (rows->Step().value_or(false)) spans.emplace_back(rows->Int64(0), rows->Int64(1));
    }
    std::sort(spans.begin(), spans.end());
    std::int64_t end = 0;
    for (const auto& [offset, length] : spans) {
      EXPECT_GE(offset, end) << "overlap at " << offset;
      end = offset + length;
    }
    EXPECT_LE(static_cast<std::uint64_t>(end), VaultSize());
  }

  bool mounted_ = false;
};

// The disk fills while the blob is appended: the file fails, the vault is
// cut back to where it was, and the same file stores once there is room.
TEST_F(DiskFullTest, AnAppendThatFillsTheDiskFailsAndGivesItsSpaceBack) {
  const std::string kept = Content(100 * kKiB, 1);
  ASSERT_EQ(UploadOne("kept", kept).status, 200u);
  const std::uint64_t vaultBefore = VaultSize();

  const std::string big = Content(700 * kKiB, 2);
  auto [session, ids] = Accepted({{"big", big}});
  Fill(256 * kKiB);
  const std::uint64_t freeBefore = FreeBytes();
  std::size_t failedEvents = CountEvents("file-receive-failed");
  auto failed = Upload(session, ids["id-big"], "id-big", big);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "Failed to store file\n");
  EXPECT_EQ(CountEvents("file-receive-failed"), failedEvents + 1);

  EXPECT_EQ(VaultSize(), vaultBefore);
  EXPECT_GE(FreeBytes() + 16 * kKiB, freeBefore);  // room for a page or two of the database's log
  EXPECT_EQ(Count("SELECT COUNT(*) FROM files WHERE name = 'big'"), 0);
  ExpectConsistent();
  EXPECT_EQ(Exported("kept"), kept);

  ASSERT_TRUE(std::filesystem::remove(Filler()));
  EXPECT_EQ(UploadOne("big", big).status, 200u);
  EXPECT_EQ(Exported("big"), big);
  EXPECT_EQ(Exported("kept"), kept);
  ExpectConsistent();
}

// The blob fits in a freed region, so writing it needs no new space, but the
// database's commit does and fails (SQLITE_FULL): no row, the region still
// free, and the next store, once there is room, takes it normally.
TEST_F(DiskFullTest, ACommitThatMeetsAFullDiskLeavesNoHalfState) {
  ASSERT_EQ(UploadOne("old", Content(300 * kKiB, 3)).status, 200u);
  auto oldId = db_->QueryInt64("SELECT id FROM files WHERE name = 'old'");
  ASSERT_TRUE(oldId);
  ASSERT_TRUE(fileService_->DeleteFiles({*oldId}));
  const std::vector<std::string> freed = FreeList();
  ASSERT_EQ(freed.size(), 1u);
  const std::uint64_t vaultBefore = VaultSize();

  const std::string fresh = Content(200 * kKiB, 4);
  auto [session, ids] = Accepted({{"fresh", fresh}});
  // An empty write-ahead log, so the commit needs new pages of the disk.
  ASSERT_TRUE(db_->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  Fill(0);
  std::size_t failedEvents = CountEvents("file-receive-failed");
  auto failed = Upload(session, ids["id-fresh"], "id-fresh", fresh);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "Failed to store file\n");
  EXPECT_EQ(CountEvents("file-receive-failed"), failedEvents + 1);

  EXPECT_EQ(Count("SELECT COUNT(*) FROM files WHERE is_deleted = 0"), 0);
  EXPECT_EQ(FreeList(), freed);
  EXPECT_EQ(VaultSize(), vaultBefore);
  ExpectConsistent();

  ASSERT_TRUE(std::filesystem::remove(Filler()));
  EXPECT_EQ(UploadOne("fresh", fresh).status, 200u);
  EXPECT_EQ(Exported("fresh"), fresh);
  EXPECT_TRUE(FreeList().empty());
  EXPECT_EQ(VaultSize(), vaultBefore);
  ExpectConsistent();
}

// The disk has room for the appended blob to the page and no more: the
// blob is written and synced, the commit fails, and the append is cut off.
TEST_F(DiskFullTest, AnAppendWhoseCommitMeetsAFullDiskIsCutOff) {
  const std::string fresh = Content(200 * kKiB + 5, 5);
  auto [session, ids] = Accepted({{"fresh", fresh}});
  ASSERT_TRUE(db_->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  const std::uint64_t vaultBefore = VaultSize();
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t blobEnd = vaultBefore + fresh.size() + filestoreutils::kBlobOverhead;
  Fill(((blobEnd + page - 1) / page - (vaultBefore + page - 1) / page) * page);

  auto failed = Upload(session, ids["id-fresh"], "id-fresh", fresh);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "Failed to store file\n");
  EXPECT_EQ(VaultSize(), vaultBefore);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_TRUE(FreeList().empty());
  ExpectConsistent();

  ASSERT_TRUE(std::filesystem::remove(Filler()));
  EXPECT_EQ(UploadOne("fresh", fresh).status, 200u);
  EXPECT_EQ(Exported("fresh"), fresh);
  EXPECT_EQ(VaultSize(), blobEnd);
  ExpectConsistent();
}

}  // namespace
}  // namespace nivra::server

int main(int argc, char** argv) {
  nivra::server::privateMounts =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
