// The encrypted database: folders, stored files with their place in the
// vault, and the vault's free regions, in one SQLCipher 4 file beside the
// vault.
//
// The program has exactly one connection. Every statement takes it for
// itself, one at a time; a transaction keeps it until it commits or rolls
// back, so a caller holding one must send all its statements through it (a
// statement sent to the DB meanwhile waits for the transaction to end).
// Statements take their data as bound parameters only; no SQL text is ever
// built from data.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "backend/base/error.h"

namespace nivra::database {

inline const Error ErrInitialization{"initialization failed"};
inline const Error ErrMigration{"failed to run migration"};
inline const Error ErrClosed{"sql: database is closed"};
inline const Error ErrNoRows{"sql: no rows in result set"};

// A value bound to one placeholder, in order.
class Param {
 public:
  Param(std::nullptr_t) : value_(nullptr) {}
  template <std::integral T>
  Param(T number) : value_(static_cast<std::int64_t>(number)) {}
  Param(double number) : value_(number) {}
  Param(std::string_view text) : value_(text) {}
  Param(const char* text) : value_(std::string_view(text)) {}
  Param(const std::string& text) : value_(std::string_view(text)) {}

  const auto& Value() const { return value_; }

 private:
  std::variant<std::nullptr_t, std::int64_t, double, std::string_view> value_;
};

using Params = std::initializer_list<Param>;

// A prepared statement with its parameters bound. Belongs to the Conn that
// made it and must not outlive it.
class Statement {
 public:
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Advances to the next row: true while rows come, false at the end.
  Result<bool> Step();

  std::int64_t Int64(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  friend class Conn;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

class DB;

// Exclusive use of the connection, released when the Conn dies.
class Conn {
 public:
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&&) = delete;
  virtual ~Conn();

  Result<Statement> Query(std::string_view sql, Params params = {});
  // One statement, run to its end.
  Status Exec(std::string_view sql, Params params = {});
  // The first column of the first row; ErrNoRows when there is none.
  Result<std::int64_t> QueryInt64(std::string_view sql, Params params = {});
  Result<std::string> QueryText(std::string_view sql, Params params = {});
  // Several statements without parameters: for the compiled-in schema only.
  Status ExecScript(std::string_view script);

  std::int64_t LastInsertRowId() const;
  std::int64_t Changes() const;

 protected:
  friend class DB;
  Conn(std::shared_ptr<DB> db, sqlite3* handle) : db_(std::move(db)), handle_(handle) {}
  Error Failure() const;

  std::shared_ptr<DB> db_;
  sqlite3* handle_;
};

// A transaction on the connection: rolled back when it dies uncommitted.
class Tx : public Conn {
 public:
  Tx(Tx&& other) noexcept : Conn(std::move(other)), open_(std::exchange(other.open_, false)) {}
  ~Tx() override;
  Status Commit();

 private:
  friend class DB;
  explicit Tx(Conn conn) : Conn(std::move(conn)), open_(true) {}
  bool open_;
};

class DB : public std::enable_shared_from_this<DB> {
 public:
  explicit DB(sqlite3* handle) : handle_(handle) {}
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();

  // Waits until the connection is free; ErrClosed once the DB is closed.
  Result<Conn> Acquire();
  // Waits for the connection and begins a transaction on it.
  Result<Tx> Begin();

  // Single statements, each on the connection for its own length.
  Status Exec(std::string_view sql, Params params = {});
  Result<std::int64_t> QueryInt64(std::string_view sql, Params params = {});

  // Waits for the statement or transaction in flight, then closes the
  // connection; later calls fail with ErrClosed. Closing twice is harmless.
  Status Close();
  bool IsClosed();

 private:
  friend class Conn;
  void Release();

  std::mutex mu_;
  std::condition_variable freed_;
  bool busy_ = false;
  sqlite3* handle_;
};

// Opens (creating if missing) the database at `path` with the 32-byte key,
// proves the key fits and brings the schema up to date. Every failure gives
// ErrInitialization with the connection closed.
Result<std::shared_ptr<DB>> Initialize(const std::filesystem::path& path,
                                       std::span<const std::uint8_t, 32> key);

// Applies every migration in one transaction; ErrMigration on failure, with
// the database left as it was.
Status runMigrations(DB& db);

}  // namespace nivra::database
