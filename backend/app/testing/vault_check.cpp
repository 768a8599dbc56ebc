/*
 * Reads back a vault whose writer died and records whatever does not hold as a test failure.
 * CheckVault unlocks with the password, opens the database with the key that gives, then walks the
 * live rows against the bytes of the vault file, comparing each decrypted blob with the content
 * SentContent rebuilds from the row's name. The regions gathered on that walk are what the free
 * regions are held against afterwards, so the rows come first.
 */
#include "backend/app/testing/vault_check.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "backend/core/database/database.h"
#include "backend/core/modules/auth/authutils/encryption.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/auth/service.h"
#include "backend/core/modules/filestore/filestoreutils/file_key.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app::testhost {
namespace {

constexpr std::int64_t kHeaderSize = 256;
constexpr std::int64_t kBlobOverhead = 28;  // nonce and tag

struct Region {
  std::int64_t offset;
  std::int64_t length;
};

// Regions are half-open, so neighbours that only touch do not overlap: for {256, 100} and {356,
// 50}, 256 < 406 holds but 356 < 356 does not.
bool Overlap(const Region& a, const Region& b) {
  return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

}  // namespace

// The name seeds the generator, so the same name gives the same bytes in any process: "a-3" yields
// three bytes. A last piece that is not a number makes stoul throw.
std::string SentContent(const std::string& name) {
  std::size_t size = std::stoul(name.substr(name.rfind('-') + 1));
  std::seed_seq seed(name.begin(), name.end());
  std::mt19937 bytes(seed);
  std::string content(size, '\0');
  for (char& c : content) c = static_cast<char>(bytes());
  return content;
}

bool PasswordOpens(const std::string& password) {
  auto auth = auth::NewService(nullptr);
  const bool opened = static_cast<bool>(auth->DecryptDatabaseKey(password));
  auth->ClearSession();
  return opened;
}

// A refused password or a database that does not open returns early with unlocked still false.
// Later mismatches are recorded and the walk goes on, so one round can report several.
VaultFindings CheckVault(const std::string& password, const std::string& round) {
  VaultFindings findings;
  auto auth = auth::NewService(nullptr);
  auto unlocked = auth->DecryptDatabaseKey(password);
  EXPECT_TRUE(unlocked) << round << ": " << (unlocked ? "" : unlocked.error().Text());
  if (!unlocked) return findings;
  auto key = *auth->GetDBKey();
  std::array<std::uint8_t, 32> keyBytes{};
  key->Use([&](auto bytes) { std::copy(bytes.begin(), bytes.end(), keyBytes.begin()); });
  auto db = database::Initialize(authutils::GetDatabasePath(), keyBytes);
  EXPECT_TRUE(db) << round << ": the database does not open";
  if (!db) return findings;
  findings.unlocked = true;

  {
    std::vector<Region> live;
    auto conn = (*db)->Acquire();
    EXPECT_EQ(conn->QueryText("PRAGMA integrity_check").value_or(""), "ok") << round;
    const std::string vault = testsupport::ReadFileText(authutils::GetNVaultPath());
    const auto vaultSize = static_cast<std::int64_t>(vault.size());

    auto rows = conn->Query("SELECT uuid, name, offset, length, size FROM files WHERE is_deleted = 0");
    while (*rows->Step()) {
      std::string uuid = rows->Text(0);
      std::string name = rows->Text(1);
      Region blob{rows->Int64(2), rows->Int64(3)};
      findings.liveNames.insert(name);
      EXPECT_GE(blob.offset, kHeaderSize) << round << " " << name;
      EXPECT_LE(blob.offset + blob.length, vaultSize) << round << " " << name << " lies outside the vault";
      // The size column counts plaintext: a row of 1000 bytes must own a blob of 1028.
      EXPECT_EQ(blob.length, rows->Int64(4) + kBlobOverhead) << round << " " << name;
      // The failure is already recorded above; going on would cut the vault text at bounds it does
      // not have.
      if (blob.offset < kHeaderSize || blob.offset + blob.length > vaultSize) continue;
      // Comparing with the earlier blobs only is enough to test each pair once.
      for (const Region& other : live) EXPECT_FALSE(Overlap(blob, other)) << round << " " << name;
      live.push_back(blob);
      auto fileKey = filestoreutils::GenerateFileKey(uuid, keyBytes);
      auto opened = authutils::DecryptData(
          AsBytes(std::string_view(vault).substr(static_cast<std::size_t>(blob.offset),
                                                 static_cast<std::size_t>(blob.length))),
          fileKey);
      EXPECT_TRUE(opened) << round << ": " << name << " does not decrypt";
      if (opened) {
        EXPECT_TRUE(std::string(opened->begin(), opened->end()) == SentContent(name)) << round << " " << name;
      }
    }
    auto free = conn->Query("SELECT offset, length FROM free_spaces");
    while (*free->Step()) {
      Region region{free->Int64(0), free->Int64(1)};
      for (const Region& blob : live) EXPECT_FALSE(Overlap(region, blob)) << round << ": free region over a live blob";
    }
  }  // statements and the connection end before the handle closes
  (void)(*db)->Close();
  auth->ClearSession();
  return findings;
}

}  // namespace nivra::app::testhost
