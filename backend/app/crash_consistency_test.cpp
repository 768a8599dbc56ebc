// Kills the receiving process with SIGKILL at random moments while a batch
// is being uploaded or the vault's files are being deleted, and checks after
// every kill that nothing committed was lost or damaged: the password still
// unlocks, every live row decrypts to exactly what was sent, no live row
// points outside the vault, free regions never overlap live blobs, and the
// database passes its integrity check.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "backend/core/database/database.h"
#include "backend/core/modules/auth/service.h"
#include "backend/testsupport/child_process.h"
#include "backend/testsupport/temp_home.h"
#include "backend/utils/authutils/encryption.h"
#include "backend/utils/authutils/path.h"
#include "backend/utils/filestoreutils/file_key.h"

namespace nivra::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "crash-test-password";
constexpr int kRounds = 24;

// What a file named `name` holds: its size is in its name, its bytes follow
// from the name, so the check needs nothing but the row.
std::string Content(const std::string& name) {
  std::size_t size = std::stoul(name.substr(name.rfind('-') + 1));
  std::seed_seq seed(name.begin(), name.end());
  std::mt19937 bytes(seed);
  std::string content(size, '\0');
  for (char& c : content) c = static_cast<char>(bytes());
  return content;
}

struct Region {
  std::int64_t offset;
  std::int64_t length;
};

bool Overlap(const Region& a, const Region& b) {
  return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

// The checks after a kill; returns the number of live files seen.
int CheckVault(const std::string& round) {
  auto auth = auth::NewService(nullptr);
  auto unlocked = auth->DecryptDatabaseKey(kPassword);
  EXPECT_TRUE(unlocked) << round << ": " << (unlocked ? "" : unlocked.error().Text());
  if (!unlocked) return -1;
  auto key = *auth->GetDBKey();
  std::array<std::uint8_t, 32> keyBytes{};
  key->Use([&](auto bytes) { std::copy(bytes.begin(), bytes.end(), keyBytes.begin()); });
  auto db = database::Initialize(authutils::GetDatabasePath(), keyBytes);
  EXPECT_TRUE(db) << round;
  if (!db) return -1;

  std::vector<Region> live;
  {
  auto conn = (*db)->Acquire();
  EXPECT_EQ(conn->QueryText("PRAGMA integrity_check").value_or(""), "ok") << round;
  const std::string vault = testsupport::ReadFileText(authutils::GetNVaultPath());
  const auto vaultSize = static_cast<std::int64_t>(vault.size());

  auto rows = conn->Query("SELECT uuid, name, offset, length, size FROM files WHERE is_deleted = 0");
  while (*rows->Step()) {
    std::string uuid = rows->Text(0);
    std::string name = rows->Text(1);
    Region blob{rows->Int64(2), rows->Int64(3)};
    EXPECT_GE(blob.offset, 256) << round << " " << name;
    EXPECT_LE(blob.offset + blob.length, vaultSize) << round << " " << name;
    EXPECT_EQ(blob.length, rows->Int64(4) + 28) << round << " " << name;
    if (blob.offset < 256 || blob.offset + blob.length > vaultSize) continue;
    for (const Region& other : live) EXPECT_FALSE(Overlap(blob, other)) << round << " " << name;
    live.push_back(blob);
    auto fileKey = filestoreutils::GenerateFileKey(uuid, keyBytes);
    auto opened = authutils::DecryptData(
        AsBytes(std::string_view(vault).substr(static_cast<std::size_t>(blob.offset),
                                               static_cast<std::size_t>(blob.length))),
        fileKey);
    EXPECT_TRUE(opened) << round << ": " << name << " does not decrypt";
    if (opened) {
      EXPECT_TRUE(std::string(opened->begin(), opened->end()) == Content(name)) << round << " " << name;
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
  return static_cast<int>(live.size());
}

TEST(CrashConsistencyTest, KillsDuringUploadsAndDeletionsLoseNothingCommitted) {
  testsupport::TempHome home;
  std::mt19937 random(20261221);
  int uploadRounds = 0;
  int deletionRounds = 0;
  std::vector<std::string> liveAfterRound;
  for (int round = 0; round < kRounds; ++round) {
    const bool deleting = round % 4 == 3;
    std::vector<std::string> hostArgs{NIVRA_CRASHHOST_PATH, kPassword};
    if (deleting) hostArgs.push_back("--delete");
    testsupport::ChildProcess host(hostArgs);
    auto ready = host.ReadLine(std::chrono::seconds(60));
    ASSERT_TRUE(ready) << "round " << round;
    std::istringstream fields(*ready);
    std::string word, port, pin, fingerprint;
    fields >> word >> port >> pin >> fingerprint;
    ASSERT_EQ(word, "ready") << *ready;

    std::unique_ptr<testsupport::ChildProcess> sender;
    if (!deleting) {
      ++uploadRounds;
      fs::path outbox = home.Root() / ("outbox-" + std::to_string(round));
      for (int i = 0; i < 8; ++i) {
        std::size_t size = std::uniform_int_distribution<std::size_t>(1, 2 << 20)(random);
        std::string name = "r" + std::to_string(round) + "-" + std::to_string(i) + "-" + std::to_string(size);
        testsupport::WriteFileText(outbox / name, Content(name));
      }
      sender = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
          NIVRA_SEND_PATH, "--address", "127.0.0.1", "--port", port, "--pin", pin, "--fingerprint", fingerprint,
          "--json", outbox.string()},
          std::vector<std::string>{}, testsupport::ChildProcess::Stderr::kWithStdout);
    } else {
      ++deletionRounds;
    }
    // The random moment of the crash.
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::uniform_int_distribution<int>(0, deleting ? 25 : 1500)(random)));
    host.Signal(SIGKILL);
    ASSERT_TRUE(host.Wait(std::chrono::seconds(10)));
    sender.reset();

    int live = CheckVault("round " + std::to_string(round));
    if (live < 0) return;
    liveAfterRound.push_back(std::to_string(live));
  }
  EXPECT_GE(uploadRounds + deletionRounds, 20);
  std::string summary;
  for (const auto& count : liveAfterRound) summary += (summary.empty() ? "" : " ") + count;
  std::printf("%d upload rounds, %d deletion rounds; live files after each: %s\n", uploadRounds, deletionRounds,
              summary.c_str());
}

}  // namespace
}  // namespace nivra::app
