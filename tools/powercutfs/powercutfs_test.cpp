// The power-cut file system keeps across a cut exactly what was made durable.
// Each test mounts it over a fresh directory, cuts the power, and then reads
// the underlying directory, which is what a reboot would find.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <optional>
#include <cstdint>

#include "backend/testsupport/power_cut_mount.h"
#include "backend/testsupport/temp_home.h"

namespace {

namespace fs = std::filesystem;
using nivra::testsupport::PowerCutMount;
using nivra::testsupport::ReadFileText;
using nivra::testsupport::WriteFileText;

class PowerCutFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/powercutfs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(disk());
    fs::create_directory(mount());
    WriteFileText(disk() / "old", "old content");
    Mount();
  }

  void Mount(std::optional<std::uint64_t> cutAtSync = std::nullopt) {
    fs_ = std::make_unique<PowerCutMount>(NIVRA_POWERCUTFS, disk(), mount(), cutAtSync);
    if (fs_->CannotMountHere()) GTEST_SKIP() << *fs_->Problem();
    ASSERT_FALSE(fs_->Problem()) << *fs_->Problem();
  }

  void TearDown() override {
    fs_.reset();
    if (!root_.empty()) {
      std::error_code ignored;
      fs::remove_all(root_, ignored);
    }
  }

  fs::path disk() const { return root_ / "disk"; }
  fs::path mount() const { return root_ / "mnt"; }

  void CutPower() { fs_->CutPower(); }

  static void WriteAt(const fs::path& path, const std::string& text, off_t offset, bool sync, int flags = 0) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), offset), ssize_t(text.size()));
    if (sync) {
      ASSERT_EQ(::fdatasync(fd), 0);
    }
    ASSERT_EQ(::close(fd), 0);
  }

  static void SyncDirectory(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }

  fs::path root_;
  std::unique_ptr<PowerCutMount> fs_;
};

TEST_F(PowerCutFsTest, WhatWasSyncedSurvivesTheCut) {
  // A new file: its data by its own fsync, its name by the directory's.
  fs::create_directory(mount() / "sub");
  SyncDirectory(mount());
  WriteAt(mount() / "sub" / "new", "new content", 0, true);
  SyncDirectory(mount() / "sub");
  // An existing file changed the vault's way: a write at an offset, a
  // truncation, one fsync for both.
  {
    int fd = ::open((mount() / "old").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "NEW", 3, 4), 3);
    ASSERT_EQ(::ftruncate(fd, 9), 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  EXPECT_EQ(ReadFileText(mount() / "old"), "old NEWte");
  // A sync writes only what changed: a file cut short and written past its
  // end again must not get back the bytes in between.
  {
    int fd = ::open((mount() / "again").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "abcdefgh", 8, 0), 8);
    ASSERT_EQ(::fsync(fd), 0);
    SyncDirectory(mount());
    ASSERT_EQ(::ftruncate(fd, 2), 0);
    ASSERT_EQ(::pwrite(fd, "Z", 1, 6), 1);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }

  CutPower();
  EXPECT_EQ(ReadFileText(disk() / "sub" / "new"), "new content");
  EXPECT_EQ(ReadFileText(disk() / "old"), "old NEWte");
  EXPECT_EQ(ReadFileText(disk() / "again"), std::string("ab\0\0\0\0Z", 7));
}

TEST_F(PowerCutFsTest, WhatWasNotSyncedIsLostThoughReadsSawIt) {
  WriteAt(mount() / "named-only", "lost data", 0, false);
  WriteAt(mount() / "renamed", "durable", 0, true);
  WriteAt(mount() / "doomed", "still here", 0, true);
  SyncDirectory(mount());
  // From here on no directory is synced again.
  WriteAt(mount() / "old", "CHANGED", 0, false);           // data without an fsync
  WriteAt(mount() / "data-only", "orphan", 0, true);       // data synced, its name not
  fs::rename(mount() / "renamed", mount() / "moved");      // a rename without a directory fsync
  fs::remove(mount() / "doomed");                          // an unlink without one

  // Until the cut, reads see every change, as the page cache would show them.
  EXPECT_EQ(ReadFileText(mount() / "old"), "CHANGEDtent");
  EXPECT_EQ(ReadFileText(mount() / "named-only"), "lost data");
  EXPECT_EQ(ReadFileText(mount() / "moved"), "durable");
  EXPECT_FALSE(fs::exists(mount() / "renamed"));
  EXPECT_FALSE(fs::exists(mount() / "doomed"));

  CutPower();
  EXPECT_EQ(ReadFileText(disk() / "old"), "old content");
  EXPECT_EQ(fs::file_size(disk() / "named-only"), 0u);
  EXPECT_FALSE(fs::exists(disk() / "data-only"));
  EXPECT_EQ(ReadFileText(disk() / "renamed"), "durable");
  EXPECT_FALSE(fs::exists(disk() / "moved"));
  EXPECT_EQ(ReadFileText(disk() / "doomed"), "still here");
}

TEST_F(PowerCutFsTest, RenameMadeDurableByTheDirectoryFsyncSurvives) {
  // Replace a file the safe way: write a temporary, sync it, rename it over
  // the old one, sync the directory.
  WriteAt(mount() / "old.tmp", "replacement", 0, true);
  fs::rename(mount() / "old.tmp", mount() / "old");
  SyncDirectory(mount());
  // And a later unsynced change to the renamed file does not undo it.
  WriteAt(mount() / "old", "XX", 0, false);

  CutPower();
  EXPECT_EQ(ReadFileText(disk() / "old"), "replacement");
  EXPECT_FALSE(fs::exists(disk() / "old.tmp"));
}

TEST_F(PowerCutFsTest, SqliteCommitsInWalModeSurvive) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((mount() / "db").c_str(), &db), SQLITE_OK);
  const auto exec = [&](const char* sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << ": " << sql;
    sqlite3_free(message);
  };
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("CREATE TABLE t(v TEXT)");
  exec("INSERT INTO t VALUES('committed')");
  EXPECT_TRUE(fs::exists(disk() / "db-shm"));  // the shared memory passes through
  // A database in a directory whose own name was never synced works as well,
  // and is gone after the cut.
  fs::create_directory(mount() / "fresh");
  sqlite3* fresh = nullptr;
  ASSERT_EQ(sqlite3_open((mount() / "fresh" / "db").c_str(), &fresh), SQLITE_OK);
  std::swap(db, fresh);
  exec("PRAGMA journal_mode=WAL");
  exec("CREATE TABLE t(v TEXT)");
  exec("INSERT INTO t VALUES('lost')");
  std::swap(db, fresh);
  CutPower();
  sqlite3_close(db);
  sqlite3_close(fresh);
  EXPECT_FALSE(fs::exists(disk() / "fresh" / "db"));

  // SQLite syncs the directory after the first sync of a new -wal, which
  // makes the database's name durable too: the commit is found again.
  sqlite3* reopened = nullptr;
  ASSERT_EQ(sqlite3_open((disk() / "db").c_str(), &reopened), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reopened, "PRAGMA integrity_check", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok");
  sqlite3_finalize(statement);
  ASSERT_EQ(sqlite3_prepare_v2(reopened, "SELECT v FROM t", -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(reopened);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "committed");
  sqlite3_finalize(statement);
  sqlite3_close(reopened);
}

TEST_F(PowerCutFsTest, CutAtAChosenSyncKeepsWhatTheSyncsBeforeItMadeDurable) {
  fs_.reset();
  Mount(3);
  if (IsSkipped()) return;
  WriteAt(mount() / "first", "first", 0, true);  // sync 1
  SyncDirectory(mount());                          // sync 2
  EXPECT_EQ(fs_->Syncs(), 2u);
  int fd = ::open((mount() / "old").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "NEW", 3, 0), 3);
  errno = 0;
  EXPECT_EQ(::fsync(fd), -1);  // sync 3: the cut, before it counts
  EXPECT_EQ(errno, EIO);
  ::close(fd);
  EXPECT_TRUE(fs_->PowerIsCut());
  EXPECT_EQ(ReadFileText(disk() / "first"), "first");
  EXPECT_EQ(ReadFileText(disk() / "old"), "old content");
}

TEST_F(PowerCutFsTest, EveryCallFailsWithEioAfterTheCut) {
  for (const bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "cut by SIGUSR1" : "cut by the control file");
    if (bySignal) {
      TearDown();
      SetUp();
      if (IsSkipped()) return;
    }
    int open = ::open((mount() / "old").c_str(), O_RDWR);
    ASSERT_GE(open, 0);
    if (bySignal) {
      fs_->SignalCut();
    } else {
      CutPower();
    }
    char byte = 0;
    struct stat st{};
    errno = 0;
    EXPECT_EQ(::pread(open, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(::pwrite(open, "x", 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(::fsync(open), -1);
    EXPECT_EQ(errno, EIO);
    ::close(open);
    errno = 0;
    EXPECT_EQ(::stat((mount() / "old").c_str(), &st), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(::open((mount() / "fresh").c_str(), O_WRONLY | O_CREAT, 0600), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(::mkdir((mount() / "dir").c_str(), 0700), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ReadFileText(disk() / "old"), "old content");
  }
}

}  // namespace
