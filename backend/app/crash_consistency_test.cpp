// Kills the receiving process with SIGKILL at random moments while a batch
// (or two at once) is being uploaded or the vault's files are being deleted, and checks after
// every kill that nothing committed was lost or damaged (testing/
// vault_check.h), that every file the receiver had reported received is
// there, and that a deletion that had returned left nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "backend/app/testing/receiver_run.h"
#include "backend/app/testing/vault_check.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {
namespace {

constexpr const char* kPassword = "crash-test-password";
constexpr int kRounds = 24;

TEST(CrashConsistencyTest, KillsDuringUploadsAndDeletionsLoseNothingCommitted) {
  testsupport::TempHome home;
  std::mt19937 random(20261221);
  int uploadRounds = 0;
  int deletionRounds = 0;
  std::string liveAfterRound;
  for (int round = 0; round < kRounds; ++round) {
    const std::string label = "round " + std::to_string(round);
    const bool deleting = round % 4 == 3;
    std::vector<std::string> hostArgs{NIVRA_CRASHHOST_PATH, kPassword};
    if (deleting) hostArgs.push_back("--delete");
    testhost::ReceiverRun run(hostArgs, {});
    ASSERT_TRUE(run.WaitReady(std::chrono::seconds(60))) << label;
    if (!deleting) {
      ++uploadRounds;
      auto outbox = home.Root() / ("outbox-" + std::to_string(round));
      testhost::WriteOutbox(outbox, "r" + std::to_string(round), 8, 2 << 20, random);
      run.Send(NIVRA_SEND_PATH, outbox);
      // Every other round, a second batch uploads beside the first.
      if (round % 2 == 1) {
        auto beside = home.Root() / ("beside-" + std::to_string(round));
        testhost::WriteOutbox(beside, "b" + std::to_string(round), 8, 512 << 10, random);
        run.Send(NIVRA_SEND_PATH, beside);
      }
    } else {
      ++deletionRounds;
    }
    // The random moment of the crash.
    run.ReadReports(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, deleting ? 25 : 1500)(random)));
    run.Kill();

    auto found = testhost::CheckVault(kPassword, label);
    ASSERT_TRUE(found.unlocked) << label;
    for (const auto& name : run.Received()) {
      EXPECT_TRUE(found.liveNames.contains(name)) << label << ": " << name;
    }
    if (run.DeletionReturned()) {
      EXPECT_TRUE(found.liveNames.empty()) << label;
    }
    liveAfterRound += (liveAfterRound.empty() ? "" : " ") + std::to_string(found.liveNames.size());
  }
  EXPECT_GE(uploadRounds + deletionRounds, 20);
  std::printf("%d upload rounds, %d deletion rounds; live files after each: %s\n", uploadRounds, deletionRounds,
              liveAfterRound.c_str());
}

}  // namespace
}  // namespace nivra::app
