// What SQLite frees after opening, using and closing a keyed database: no
// block it gives back may still hold the key, as bytes or as hex text, nor
// the decrypted rows (a folder's name). The
// engine's allocator is replaced, before its first use in this program, by
// one that looks into every block it frees; SQLCipher wraps it as it wraps
// the system's.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "backend/core/database/database.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::database {
namespace {

using Key = std::array<std::uint8_t, 32>;
constexpr Key kKey = [] {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 13 + 3));
  return key;
}();

std::string Hex(const Key& key, const char* digits) {
  std::string text;
  for (std::uint8_t byte : key) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// What is looked for; fixed before the first free is scanned.
const std::string kRaw(reinterpret_cast<const char*>(kKey.data()), kKey.size());
const std::string kLowerHex = Hex(kKey, "0123456789abcdef");
const std::string kUpperHex = Hex(kKey, "0123456789ABCDEF");
const std::string kFolderName = "folder-name-that-must-not-linger";
std::atomic<int> freedWithKey{0};
std::atomic<int> freedWithRows{0};

bool Holds(std::string_view block, std::string_view needle) { return block.find(needle) != std::string_view::npos; }

// Each block carries its size in front, as SQLite's own allocator does.
constexpr std::size_t kHeader = 16;

std::size_t SizeOf(void* p) { return *reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader); }

void Scan(void* p) {
  const std::string_view block(static_cast<const char*>(p), SizeOf(p));
  if (Holds(block, kRaw) || Holds(block, kLowerHex) || Holds(block, kUpperHex)) ++freedWithKey;
  if (Holds(block, kFolderName)) ++freedWithRows;
}

void* Malloc(int n) {
  auto* base = static_cast<char*>(std::malloc(kHeader + static_cast<std::size_t>(n)));
  if (base == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(base) = static_cast<std::size_t>(n);
  return base + kHeader;
}
void Free(void* p) {
  if (p == nullptr) return;
  Scan(p);
  std::free(static_cast<char*>(p) - kHeader);
}
void* Realloc(void* p, int n) {
  void* grown = Malloc(n);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, p, std::min(SizeOf(p), static_cast<std::size_t>(n)));
  Free(p);
  return grown;
}
int Size(void* p) { return static_cast<int>(SizeOf(p)); }
int Roundup(int n) { return (n + 7) & ~7; }
int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

const bool installed = [] {
  static const sqlite3_mem_methods methods{Malloc, Free, Realloc, Size, Roundup, Init, Shutdown, nullptr};
  // Without lookaside every small allocation passes through Free too, rather
  // than being recycled inside a connection's own pool.
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK &&
         sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0) == SQLITE_OK;
}();

TEST(KeyMemoryTest, NoBlockSqliteFreesHoldsTheKeyOrARow) {
  ASSERT_TRUE(installed) << "the engine was initialised before the test could replace its allocator";
  testsupport::TempHome home;
  const auto path = home.DataHome() / "Nivra" / ".nivra.db";
  for (int open = 0; open < 2; ++open) {  // creating the file, then reopening it
    auto db = Initialize(path, kKey);
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE((*db)->Exec("INSERT INTO folders (name) VALUES (?)", {kFolderName}));
    ASSERT_TRUE((*db)->Close());
  }
  EXPECT_EQ(freedWithKey.load(), 0) << "after opening and closing";
  EXPECT_EQ(freedWithRows.load(), 0) << "after opening and closing";

  // A file that is not ours: the open fails after the key went in.
  testsupport::WriteFileText(path, std::string(8192, 'r'));
  EXPECT_FALSE(Initialize(path, kKey));
  EXPECT_EQ(freedWithKey.load(), 0) << "after a refused open";
}

}  // namespace
}  // namespace nivra::database
