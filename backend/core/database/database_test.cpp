/*
 * Drives the database layer against real SQLCipher files in a temporary home, covering schema,
 * file format, refusal of wrong keys, and the rule that one connection is shared by turns. Tests
 * mostly open through the fixture, which runs Initialize on one fixed path, and then look at the
 * result through the DB, through SQLite directly or as raw bytes. The DB lends its connection to
 * one holder at a time, so a test that holds a Conn or Tx must send its statements through it, or
 * it waits on itself. Tests that read the raw file close or checkpoint first, so that the pages
 * have left the write-ahead log.
 */
#include "backend/core/database/database.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "backend/testsupport/temp_home.h"

namespace nivra::database {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileText;
using testsupport::TempHome;
using testsupport::WriteFileText;

using Key = std::array<std::uint8_t, 32>;
// Bytes run 1, 8, 15 up to 218, so all differ and a swapped or dropped byte would show.
constexpr Key kKey = [] {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}();
// Differs from kKey in a single bit of the last byte (218 becomes 219), so its refusal shows that
// the key's very end counts.
constexpr Key kOtherKey = [] {
  Key key = kKey;
  key[31] ^= 1;
  return key;
}();

class DatabaseTest : public ::testing::Test {
 protected:
  // Records a failure with the error's text and returns null, so callers can stop with
  // ASSERT_TRUE.
  std::shared_ptr<DB> Open(const Key& key = kKey) {
    auto db = Initialize(path_, key);
    EXPECT_TRUE(db) << (db ? "" : db.error().Text());
    return db ? *db : nullptr;
  }

  // type:name of every schema object but the engine's own.
  static std::vector<std::string> Schema(DB& db) {
    // Takes the connection for itself, so a test must not call this while it holds a Conn or Tx.
    // Ordering by rowid lists the objects as they were created.
    auto conn = db.Acquire();
    auto rows = conn->Query(
        "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid");
    std::vector<std::string> names;
    while (*rows->Step()) names.push_back(rows->Text(0));
    return names;
  }

  // Declared before path_, whose initializer reads it; members are initialized in declaration
  // order.
  TempHome home_;
  fs::path path_ = home_.DataHome() / "Nivra" / ".nivra.db";
};

TEST_F(DatabaseTest, FirstOpenCreatesAnEncryptedFileWithTheWholeSchema) {
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::exists(path_));
  // The log and its shared-memory file are checked while the database is open, because SQLite
  // normally removes both when the last connection closes.
  EXPECT_TRUE(fs::exists(path_.string() + "-wal"));
  EXPECT_TRUE(fs::exists(path_.string() + "-shm"));
  EXPECT_EQ(testsupport::PermissionBits(path_.parent_path()), 0700u);
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(testsupport::PermissionBits(path_.string() + suffix), 0600u) << suffix;
  }

  // The order is part of the check: objects added by a later migration belong at the end of this
  // list.
  const std::vector<std::string> expected{
      "table:reports",          "table:folders",
      "table:files",            "table:free_spaces",
      "table:report_files",     "table:temp_files",
      "index:idx_folders_parent", "index:idx_files_folder",
      "index:idx_files_uuid",   "index:idx_files_deleted",
      "index:idx_report_files_report", "index:idx_report_files_file",
      "index:idx_free_spaces_length", "trigger:reports_update_timestamp",
      "trigger:folders_update_timestamp", "trigger:files_update_timestamp",
      "table:folder_file_counts", "index:idx_files_folder_live",
      "trigger:folders_count_insert", "trigger:folders_count_delete",
      "trigger:files_count_insert", "trigger:files_count_update",
      "trigger:files_count_delete"};
  EXPECT_EQ(Schema(*db), expected);
  // The fallback of -1 keeps a failed query from passing as an empty table.
  EXPECT_EQ(db->QueryInt64("SELECT count(*) FROM folders").value_or(-1), 0);
  // Foreign keys are not enforced, which is what lets a folder row go while files still name it.
  EXPECT_EQ(db->QueryInt64("PRAGMA foreign_keys").value_or(-1), 0);
  ASSERT_TRUE(db->Close());

  std::string head = ReadFileText(path_).substr(0, 16);
  // An unencrypted file starts with this 16-byte text. The explicit length keeps its closing NUL
  // in the comparison.
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));
}

TEST_F(DatabaseTest, ReopeningWithTheSameKeyKeepsSchemaAndData) {
  auto first = Open();
  ASSERT_TRUE(first->Exec("INSERT INTO folders (name) VALUES (?)", {"kept"}));
  auto schema = Schema(*first);
  ASSERT_TRUE(first->Close());

  // Initialize runs every migration script again on each opening, so this also shows that the
  // scripts can be repeated over existing tables without changing the schema or losing rows.
  auto second = Open();
  ASSERT_TRUE(second);
  EXPECT_EQ(Schema(*second), schema);
  EXPECT_EQ(second->QueryInt64("SELECT count(*) FROM folders").value_or(-1), 1);
}

TEST_F(DatabaseTest, FileFormatIsSqlCipher4WithRawKeyAnd4KPages) {
  auto db = Open();
  // A name of 10,000 bytes cannot fit in one 4096-byte page, so the row spills onto further pages.
  ASSERT_TRUE(db->Exec("INSERT INTO folders (name) VALUES (?)", {std::string(10000, 'x')}));
  auto conn = db->Acquire();
  EXPECT_EQ(conn->QueryText("PRAGMA cipher_version").value_or(""), "4.5.5 community");
  EXPECT_EQ(conn->QueryInt64("PRAGMA page_size").value_or(0), 4096);
  EXPECT_EQ(conn->QueryText("PRAGMA cipher_page_size").value_or(""), "4096");
  EXPECT_EQ(conn->QueryText("PRAGMA cipher_hmac_algorithm").value_or(""), "HMAC_SHA512");
  EXPECT_EQ(conn->QueryText("PRAGMA cipher_kdf_algorithm").value_or(""), "PBKDF2_HMAC_SHA512");
  // This is the engine's default for passphrases; the raw key used here skips that derivation.
  EXPECT_EQ(conn->QueryText("PRAGMA cipher_default_kdf_iter").value_or(""), "256000");
  EXPECT_EQ(conn->QueryText("PRAGMA journal_mode").value_or(""), "wal");
  EXPECT_EQ(conn->QueryText("PRAGMA cipher_provider").value_or(""), "openssl");
  // Moves the logged pages into the main file, so that the size check below sees them there.
  ASSERT_TRUE(conn->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  EXPECT_EQ(fs::file_size(path_) % 4096, 0u);
}

// Reads the first page the way SQLCipher 4 lays it out, with OpenSSL alone:
// the 16-byte salt, AES-256-CBC ciphertext under the raw key, then 80 reserved
// bytes holding the IV and an HMAC-SHA512 over ciphertext, IV and page number,
// keyed with PBKDF2-HMAC-SHA512(key, salt ^ 0x3a, 2 iterations).
TEST_F(DatabaseTest, FirstPageDecryptsAndAuthenticatesAsSqlCipher4) {
  auto db = Open();
  // Page 1 may still have its newest form in the log; the checkpoint writes it to the main file,
  // which is all that this test reads.
  ASSERT_TRUE(db->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  ASSERT_TRUE(db->Close());
  const std::string file = ReadFileText(path_);
  ASSERT_GE(file.size(), 4096u);
  const auto* page = reinterpret_cast<const unsigned char*>(file.data());
  // 16 bytes of salt, 4000 of ciphertext and 80 reserved make up the 4096. The IV therefore starts
  // at 4016 and the HMAC at 4032, whose 64 bytes end exactly at the page's end.
  constexpr int kPage = 4096, kReserve = 80, kSalt = 16;
  const unsigned char* iv = page + kPage - kReserve;
  const unsigned char* mac = iv + 16;

  std::array<unsigned char, kPage> plain{};
  int out = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey.data(), iv), 1);
  // The 4000 bytes are 250 whole AES blocks with no padding; with padding left on, OpenSSL would
  // hold back the last block.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &out, page + kSalt, kPage - kSalt - kReserve), 1);
  EVP_CIPHER_CTX_free(ctx);
  // Header bytes 16..20: page size 4096 big-endian, WAL read/write versions,
  // and 80 reserved bytes per page.
  EXPECT_EQ(plain[0], 0x10);
  EXPECT_EQ(plain[1], 0x00);
  EXPECT_EQ(plain[2], 2);
  EXPECT_EQ(plain[3], 2);
  EXPECT_EQ(plain[4], kReserve);

  std::array<unsigned char, kSalt> macSalt{};
  for (int i = 0; i < kSalt; ++i) macSalt[i] = page[i] ^ 0x3a;
  std::array<unsigned char, 32> macKey{};
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kKey.data()), kKey.size(), macSalt.data(), kSalt, 2,
                              EVP_sha512(), macKey.size(), macKey.data()),
            1);
  // Covers the 4000 bytes of ciphertext and the 16 of the IV that follow them, without the salt.
  // With the page number added below, the HMAC runs over 4020 bytes.
  std::string input(reinterpret_cast<const char*>(page + kSalt), kPage - kSalt - kReserve + 16);
  input += std::string("\x01\x00\x00\x00", 4);  // page number 1, little-endian
  unsigned int macSize = 0;
  unsigned char computed[EVP_MAX_MD_SIZE];
  HMAC(EVP_sha512(), macKey.data(), macKey.size(), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), computed, &macSize);
  ASSERT_EQ(macSize, 64u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(computed), 64), std::string(reinterpret_cast<const char*>(mac), 64));
}

// Vaults made before the key went in as bytes were keyed with the SQL form
// of the same raw key; they must open unchanged, rows and all.
TEST_F(DatabaseTest, FilesKeyedWithThePragmaFormOpen) {
  // Spells the key as SQL text, two hex digits a byte, high half first: 1 becomes "01" and 218
  // becomes "da".
  std::string pragma = "PRAGMA key = \"x'";
  for (std::uint8_t byte : kKey) {
    constexpr char kDigits[] = "0123456789abcdef";
    pragma += kDigits[byte >> 4];
    pragma += kDigits[byte & 0x0F];
  }
  // The key and page size must be set before the first statement that touches the file, so they
  // lead the script.
  pragma += "'\"; PRAGMA cipher_page_size = 4096; PRAGMA journal_mode = WAL;"
            " CREATE TABLE made_before (x); INSERT INTO made_before VALUES ('kept');";
  // SQLite creates the file but not its parent directories, and Initialize, which would make them,
  // has not run yet.
  fs::create_directories(path_.parent_path());
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
  sqlite3_close(handle);

  auto db = Open();
  ASSERT_TRUE(db);
  auto conn = db->Acquire();
  EXPECT_EQ(conn->QueryText("SELECT x FROM made_before").value_or(""), "kept");
}

TEST_F(DatabaseTest, ForeignFilesAndOtherKeysAreRefusedAndLeftUnchanged) {
  ASSERT_TRUE(Open()->Close());
  // A log left beside the file could be replayed over the contents that the cases write to the
  // same path. Removing a file that is already gone is no error.
  fs::remove(path_.string() + "-wal");
  fs::remove(path_.string() + "-shm");
  const std::string encrypted = ReadFileText(path_);

  // A plain SQLite database, made with the same engine but no key.
  fs::path plain = home_.Root() / "plain.db";
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(plain.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
  }
  // Computed from the index, so every run gets the same bytes. 8192 is two whole pages, so the
  // refusal does not come from an odd file size.
  std::string random(8192, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);

  struct Case {
    const char* name;
    std::string content;
    Key key;
  };
  const std::vector<Case> cases{
      {"another key", encrypted, kOtherKey},
      {"plain sqlite file", ReadFileText(plain), kKey},
      {"random bytes", random, kKey},
  };
  for (const Case& c : cases) {
    WriteFileText(path_, c.content);
    // Called directly, since the fixture's Open would record the expected refusal as a test
    // failure.
    auto db = Initialize(path_, c.key);
    ASSERT_FALSE(db) << c.name;
    EXPECT_EQ(db.error(), ErrInitialization) << c.name;
    // Initialize goes on to switch the journal mode and run migrations, both of which can write; a
    // refused file must come through without either having touched it.
    EXPECT_EQ(ReadFileText(path_), c.content) << c.name;
  }
}

TEST_F(DatabaseTest, FolderRowsStillReferencedByFilesCanBeDeleted) {
  auto db = Open();
  ASSERT_TRUE(db->Exec("INSERT INTO folders (id, name) VALUES (1, 'a')"));
  // Length 29 is the 1-byte size plus 28 bytes of overhead, and the row is marked deleted while
  // still naming folder 1.
  ASSERT_TRUE(db->Exec(
      "INSERT INTO files (uuid, name, size, folder_id, mime_type, offset, length, is_deleted) "
      "VALUES ('u', 'f', 1, 1, 'text/plain', 256, 29, 1)"));
  ASSERT_TRUE(db->Exec("DELETE FROM folders WHERE id = ?", {1}));
  EXPECT_EQ(db->QueryInt64("SELECT count(*) FROM folders").value_or(-1), 0);
  EXPECT_EQ(db->QueryInt64("SELECT count(*) FROM files").value_or(-1), 1);
}

TEST_F(DatabaseTest, UpdatingARowSetsItsUpdatedAt) {
  auto db = Open();
  // Dates far in the past make it plain which column the update moved.
  ASSERT_TRUE(db->Exec(
      "INSERT INTO folders (id, name, created_at, updated_at) VALUES (1, 'a', '2000-01-01 00:00:00', "
      "'2000-01-01 00:00:00')"));
  ASSERT_TRUE(db->Exec("UPDATE folders SET name = ? WHERE id = 1", {"b"}));
  auto conn = db->Acquire();
  // datetime has whole seconds, so the clock may tick over between the update and this query; the
  // second before is accepted too.
  EXPECT_EQ(conn->QueryInt64("SELECT updated_at = datetime('now') OR updated_at = datetime('now', '-1 second') "
                             "FROM folders WHERE id = 1")
                .value_or(0),
            1);
  EXPECT_EQ(conn->QueryText("SELECT created_at FROM folders WHERE id = 1").value_or(""), "2000-01-01 00:00:00");
}

TEST_F(DatabaseTest, StatementsWaitForATransactionHeldElsewhere) {
  auto db = Open();
  auto tx = db->Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Exec("INSERT INTO folders (name) VALUES ('inside')"));

  std::atomic<bool> otherDone{false};
  // -1 means the thread never wrote a result and -2 that its query failed, so neither can pass for
  // a count.
  std::int64_t seen = -1;
  std::thread other([&] {
    seen = db->QueryInt64("SELECT count(*) FROM folders").value_or(-2);
    otherDone = true;
  });
  // The other statement must still be waiting; it cannot run inside this
  // transaction.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // If the thread starts late the flag is still false, so slow scheduling cannot make this check
  // fail.
  EXPECT_FALSE(otherDone);
  // Inserted after the other statement was sent; the count of 2 at the end shows that it ran only
  // after the commit, not between the two inserts.
  ASSERT_TRUE(tx->Exec("INSERT INTO folders (name) VALUES ('second')"));
  // Commit ends the transaction but keeps the connection, which is released only when its holder
  // dies. Moving the Tx into the short block below does that; joining before it would wait
  // forever.
  ASSERT_TRUE(tx->Commit());
  { auto released = std::move(*tx); }
  other.join();
  EXPECT_EQ(seen, 2);
}

TEST_F(DatabaseTest, UncommittedTransactionsRollBack) {
  auto db = Open();
  {
    // The inner block matters: leaving it runs ROLLBACK and then releases the connection, which
    // the count below has to acquire.
    auto tx = db->Begin();
    ASSERT_TRUE(tx->Exec("INSERT INTO folders (name) VALUES ('lost')"));
  }
  EXPECT_EQ(db->QueryInt64("SELECT count(*) FROM folders").value_or(-1), 0);
}

TEST_F(DatabaseTest, CloseWaitsForTheConnectionInFlight) {
  auto db = Open();
  auto conn = db->Acquire();
  ASSERT_TRUE(conn);
  std::atomic<bool> closed{false};
  // Close blocks in its own thread because this one holds the connection that it waits for.
  std::thread closer([&] {
    EXPECT_TRUE(db->Close());
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed);
  // Still usable by its holder until released.
  EXPECT_EQ(conn->QueryInt64("SELECT 41 + 1").value_or(0), 42);
  { auto released = std::move(*conn); }
  closer.join();
  EXPECT_TRUE(db->IsClosed());
  // With the handle gone, Acquire returns at once with an error instead of waiting for a
  // connection.
  auto after = db->Acquire();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ErrClosed);
  // A second Close finds no handle and reports success.
  EXPECT_TRUE(db->Close());
}

TEST_F(DatabaseTest, BoundTextIsDataNeverSql) {
  auto db = Open();
  // Pasted between quotes in the INSERT, this text would end the value and drop the table. Bound,
  // it must come back byte for byte, from a table that still exists.
  const std::string hostile = "x'); DROP TABLE folders; --";
  ASSERT_TRUE(db->Exec("INSERT INTO folders (name) VALUES (?)", {hostile}));
  auto conn = db->Acquire();
  EXPECT_EQ(conn->QueryText("SELECT name FROM folders").value_or(""), hostile);
}

}  // namespace
}  // namespace nivra::database
