/*
 * Checks that the counts kept in folder_file_counts agree with the live rows of files, on keyed
 * databases in a temporary home. A database is opened in two ways: through Initialize, which
 * brings in the whole list of migrations, and through a raw SQLite handle that runs just the first
 * script. Both use the same path and key, so one file can pass from one kind of build to the other
 * and back. The kept numbers are then compared with worked-out values or with a fresh count of the
 * rows.
 */
#include "backend/core/database/migrations.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/core/database/database.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::database {
namespace {

namespace fs = std::filesystem;

using Key = std::array<std::uint8_t, 32>;
constexpr Key kKey = [] {
  Key key{};
  // The bytes run 3, 8, 13 and so on up to 31 * 5 + 3 = 158, so none wraps and no two are equal.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return key;
}();

using Counts = std::map<std::int64_t, std::int64_t>;

class FolderFileCountsTest : public ::testing::Test {
 protected:
  // A failed open is reported here but does not end the test; the caller gets null and has to
  // assert on it before use.
  std::shared_ptr<DB> Open() {
    auto db = Initialize(path_, kKey);
    EXPECT_TRUE(db) << (db ? "" : db.error().Text());
    return db ? *db : nullptr;
  }

  // Runs `sql` on the file the way a build that knows only the first
  // migration does: its own open (keyed, that script and nothing else),
  // then its statements.
  void RunAsFirstSchemaBuild(const std::string& sql) {
    // The x'...' form hands SQLCipher the 32 bytes as 64 hex digits, to be used as the key itself
    // rather than as a passphrase. It has to come before anything that reads the file.
    std::string script = "PRAGMA key = \"x'";
    for (std::uint8_t byte : kKey) {
      constexpr char kDigits[] = "0123456789abcdef";
      script += kDigits[byte >> 4];
      script += kDigits[byte & 0x0F];
    }
    // The journal mode is set before BEGIN because SQLite cannot switch to WAL inside a
    // transaction.
    script += "'\"; PRAGMA cipher_page_size = 4096; PRAGMA journal_mode = WAL; BEGIN;";
    script += Migrations().front().script;
    script += "COMMIT;" + sql;
    fs::create_directories(path_.parent_path());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &handle), SQLITE_OK);
    char* message = nullptr;
    // Execution stops at the first failing statement. EXPECT rather than ASSERT lets the message
    // be freed and the handle closed even then; on success the message is null, which sqlite3_free
    // accepts.
    EXPECT_EQ(sqlite3_exec(handle, script.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(handle);
  }

  // The kept counts, and what counting the rows gives, folder by folder
  // (folders without live files left out of both).
  static Counts Kept(DB& db) {
    return Read(db, "SELECT folder_id, live_files FROM folder_file_counts WHERE live_files <> 0");
  }
  static Counts Counted(DB& db) {
    return Read(db, "SELECT folder_id, COUNT(*) FROM files WHERE is_deleted = 0 GROUP BY folder_id");
  }
  static Counts Read(DB& db, const std::string& sql) {
    auto conn = db.Acquire();
    auto rows = conn->Query(sql);
    Counts counts;
    while (rows && *rows->Step()) counts[rows->Int64(0)] = rows->Int64(1);
    return counts;
  }

  // Declared before path_, which is built from it: members are initialised in the order of
  // declaration.
  testsupport::TempHome home_;
  fs::path path_ = home_.DataHome() / "Nivra" / ".nivra.db";
};

// Rows as the file store writes them: a live or deleted file in a folder.
std::string File(int id, int folder, bool deleted) {
  // The id keeps uuids apart and lays the 29-byte ranges end to end: file 1 starts at 256 + 29 =
  // 285, file 2 at 314.
  return "INSERT INTO files (id, uuid, name, size, folder_id, mime_type, offset, length, is_deleted) VALUES (" +
         std::to_string(id) + ", 'uuid-" + std::to_string(id) + "', 'f', 1, " + std::to_string(folder) +
         ", 'text/plain', " + std::to_string(256 + 29 * id) + ", 29, " + (deleted ? "1" : "0") + ");";
}

TEST_F(FolderFileCountsTest, AnOpenCountsTheFilesOfADatabaseMadeBeforeTheCounts) {
  // Folder 1 holds live files 1, 2 and 5 beside the deleted 3, which makes three; folder 2 holds
  // file 4. Folder 3 has no files and folder 4 only a deleted one, so both must end at zero.
  RunAsFirstSchemaBuild(
      "INSERT INTO folders (id, name) VALUES (1, 'Received Files'), (2, 'Trip'), (3, 'Empty'), (4, 'Emptied');" +
      File(1, 1, false) + File(2, 1, false) + File(3, 1, true) + File(4, 2, false) + File(5, 1, false) +
      File(6, 4, true));
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(Kept(*db), (Counts{{1, 3}, {2, 1}}));
  // Every folder has its row, so later opens count nothing again.
  EXPECT_EQ(db->QueryInt64("SELECT COUNT(*) FROM folder_file_counts").value_or(-1), 4);
  ASSERT_TRUE(db->Close());

  // The second open runs the scripts again; had it added to the counts, they would now be 6 and 2.
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(Kept(*again), (Counts{{1, 3}, {2, 1}}));
  EXPECT_EQ(again->QueryInt64("SELECT COUNT(*) FROM folder_file_counts").value_or(-1), 4);
}

TEST_F(FolderFileCountsTest, CountsFollowEveryChangeToTheRows) {
  auto db = Open();
  ASSERT_TRUE(db);
  struct Step {
    const char* what;
    std::string sql;
    Counts expected;
  };
  // The steps share one database and each expects the whole state so far, so adding or moving one
  // changes those after it. For example, file 2 coming back to life lifts folder 1 to two, and
  // moving file 4 there makes three while folder 2 falls to zero and drops out of the map.
  const std::vector<Step> steps{
      {"two folders", "INSERT INTO folders (id, name) VALUES (1, 'a'), (2, 'b')", {}},
      {"a live file", File(1, 1, false), {{1, 1}}},
      {"a file stored deleted", File(2, 1, true), {{1, 1}}},
      {"two more in the other folder", File(3, 2, false) + File(4, 2, false), {{1, 1}, {2, 2}}},
      {"a deletion", "UPDATE files SET is_deleted = 1, updated_at = datetime('now') WHERE id = 3",
       {{1, 1}, {2, 1}}},
      {"the same deletion again", "UPDATE files SET is_deleted = 1 WHERE id = 3", {{1, 1}, {2, 1}}},
      {"a row marked live again", "UPDATE files SET is_deleted = 0 WHERE id = 2", {{1, 2}, {2, 1}}},
      {"a file moved", "UPDATE files SET folder_id = 1 WHERE id = 4", {{1, 3}}},
      {"a deleted file moved", "UPDATE files SET folder_id = 2 WHERE id = 3", {{1, 3}}},
      {"another column changed", "UPDATE files SET name = 'g', size = 2 WHERE id = 1", {{1, 3}}},
      {"a row removed", "DELETE FROM files WHERE id = 1", {{1, 2}}},
      {"a file in a folder without a row", File(5, 9, false), {{1, 2}, {9, 1}}},
      {"a folder removed", "DELETE FROM folders WHERE id = 1", {{9, 1}}},
      {"a deletion rolled back",
       "BEGIN; UPDATE files SET is_deleted = 1 WHERE id = 5; ROLLBACK", {{9, 1}}},
  };
  for (const Step& step : steps) {
    // Given back through the inner scope below, so that Kept does not ask for a connection while
    // this one is still held.
    auto conn = db->Acquire();
    ASSERT_TRUE(conn->ExecScript(step.sql)) << step.what;
    { auto released = std::move(*conn); }
    EXPECT_EQ(Kept(*db), step.expected) << step.what;
  }
  // Kept hides zeros, so only this shows that the removed folder's row is gone rather than set to
  // zero. The fallback of -1 keeps a failed query from passing as none.
  EXPECT_EQ(db->QueryInt64("SELECT COUNT(*) FROM folder_file_counts WHERE folder_id = 1").value_or(-1), 0);
}

TEST_F(FolderFileCountsTest, ABuildThatKnowsNothingOfTheCountsKeepsThemRight) {
  {
    // The connection and the database both end with this block, before the raw handle opens the
    // same file.
    auto db = Open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Exec("INSERT INTO folders (id, name) VALUES (1, 'a')"));
    auto conn = db->Acquire();
    ASSERT_TRUE(conn->ExecScript(File(1, 1, false) + File(2, 1, false)));
  }
  // Its open runs only its own script again; its stores, deletions and
  // folder changes are plain statements.
  RunAsFirstSchemaBuild("INSERT INTO folders (id, name) VALUES (2, 'b');" + File(3, 2, false) + File(4, 2, false) +
                        "UPDATE files SET is_deleted = 1 WHERE id = 1;"
                        "UPDATE files SET is_deleted = 1 WHERE id = 3;");
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(Kept(*db), (Counts{{1, 1}, {2, 1}}));
  // Files 2 and 4 are the ones left alive; counting the rows afresh confirms that the expected
  // numbers match the data.
  EXPECT_EQ(Kept(*db), Counted(*db));
}

}  // namespace
}  // namespace nivra::database
