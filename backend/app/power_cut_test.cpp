// Cuts the power under a running receiver and checks what a restart finds.
// The receiver's data and settings live on the power-cut file system
// (tools/powercutfs), which keeps on its disk only what was made durable;
// after each cut a fresh process opens that disk and runs the vault checks
// (testing/vault_check.h). Every file the receiver had reported received,
// and every deletion it had reported done, must have survived.
//
// Three kinds of rounds: at random moments of uploads, deletions and starts,
// one after the other on the same vault; and, from one saved state, a round
// cut at each sync of a three-file batch in turn, and one at each sync of a
// password change in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "backend/app/testing/receiver_run.h"
#include "backend/app/testing/vault_check.h"
#include "backend/testsupport/power_cut_mount.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kPassword = "power-cut-password";

// By hand, more rounds and other seeds: NIVRA_POWER_CUT_ROUNDS, _SEED.
unsigned FromEnv(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::stoul(value)) : fallback;
}

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& dir : {disk(), mount()}) fs::create_directories(dir);
    // This process (the checks) reads the disk; the receiver writes through
    // the mount. Both see the same layout under their root.
    for (const auto& [variable, sub] : kLayout) home_.SetEnv(variable, (disk() / sub).string());
    testsupport::PowerCutMount probe(NIVRA_POWERCUTFS, disk(), mount());
    if (probe.CannotMountHere()) GTEST_SKIP() << *probe.Problem() << "; the power-cut rounds are skipped";
  }

  fs::path disk() const { return home_.Root() / "disk"; }
  fs::path mount() const { return home_.Root() / "mnt"; }

  std::vector<std::string> ReceiverEnv() const {
    std::vector<std::string> env;
    for (const auto& [variable, sub] : kLayout) env.push_back(std::string(variable) + "=" + (mount() / sub).string());
    return env;
  }

  std::unique_ptr<testsupport::PowerCutMount> Mount(std::optional<std::uint64_t> cutAtSync = std::nullopt) {
    auto mounted = std::make_unique<testsupport::PowerCutMount>(NIVRA_POWERCUTFS, disk(), mount(), cutAtSync);
    EXPECT_FALSE(mounted->Problem()) << *mounted->Problem();
    return mounted;
  }

  testhost::ReceiverRun StartReceiver(bool deleting = false) {
    std::vector<std::string> args{NIVRA_CRASHHOST_PATH, kPassword};
    if (deleting) args.push_back("--delete");
    return testhost::ReceiverRun(args, ReceiverEnv());
  }

  // What every round checks once the power is back.
  testhost::VaultFindings CheckAfterCut(const testhost::ReceiverRun& run, const std::string& round) {
    auto found = testhost::CheckVault(kPassword, round);
    EXPECT_TRUE(found.unlocked) << round;
    for (const auto& name : run.Received()) {
      EXPECT_TRUE(found.liveNames.contains(name)) << round << ": " << name << " was reported received and is gone";
    }
    if (run.DeletionReturned()) {
      std::string back;
      for (const auto& name : found.liveNames) back += " " + name;
      EXPECT_TRUE(found.liveNames.empty()) << round << ": a deletion of " << run.Deleted()
                                           << " files returned, and these came back:" << back;
    }
    return found;
  }

  // The first start: the password is created, and the vault made then must
  // survive a cut right after.
  void CreateVault() {
    auto power = Mount();
    auto run = StartReceiver();
    ASSERT_TRUE(run.WaitReady(seconds(60)));
    power->CutPower();
    run.Kill();
    power->Unmount();
    CheckAfterCut(run, "first start");
  }

  // The disk as it stands, for rounds that each start from it.
  void SaveDisk() { fs::copy(disk(), saved(), fs::copy_options::recursive); }
  void RestoreDisk() {
    fs::remove_all(disk());
    fs::copy(saved(), disk(), fs::copy_options::recursive);
  }

  testsupport::TempHome home_;

 private:
  fs::path saved() const { return home_.Root() / "saved"; }

  static constexpr std::pair<const char*, const char*> kLayout[] = {
      {"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}};
};

TEST_F(PowerCutTest, CutsAtRandomMomentsLoseNothingReported) {
  ASSERT_NO_FATAL_FAILURE(CreateVault());
  const unsigned rounds = FromEnv("NIVRA_POWER_CUT_ROUNDS", 50);
  std::mt19937 random(FromEnv("NIVRA_POWER_CUT_SEED", 20261221));
  int uploads = 0, parallel = 0, deletions = 0, deletionsDone = 0, starts = 0;
  std::size_t reported = 0;
  for (unsigned round = 0; round < rounds && !HasFailure(); ++round) {
    const std::string label = "random round " + std::to_string(round);
    const bool deleting = round % 5 == 4;
    const bool inStart = round % 5 == 2;
    auto power = Mount();
    auto run = StartReceiver(deleting);
    if (inStart) {
      // Anywhere in the start: unlocking, opening the database, the server.
      ++starts;
      run.ReadReports(milliseconds(std::uniform_int_distribution<int>(0, 600)(random)));
    } else {
      ASSERT_TRUE(run.WaitReady(seconds(60))) << label;
      if (deleting) {
        ++deletions;
        run.ReadReports(milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
      } else {
        ++uploads;
        auto outbox = home_.Root() / ("outbox-" + std::to_string(round));
        testhost::WriteOutbox(outbox, "r" + std::to_string(round), std::uniform_int_distribution<int>(3, 6)(random),
                              256 << 10, random);
        run.Send(NIVRA_SEND_PATH, outbox);
        // Every other upload round, a second batch goes at the same time,
        // so stores share groups and reserve regions side by side.
        if (uploads % 2 == 0) {
          ++parallel;
          auto beside = home_.Root() / ("beside-" + std::to_string(round));
          testhost::WriteOutbox(beside, "b" + std::to_string(round), std::uniform_int_distribution<int>(3, 6)(random),
                                128 << 10, random);
          run.Send(NIVRA_SEND_PATH, beside);
        }
        run.ReadReports(milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
      }
    }
    power->CutPower();
    run.Kill();
    power->Unmount();
    reported += run.Received().size();
    deletionsDone += run.DeletionReturned() ? 1 : 0;
    CheckAfterCut(run, label);
  }
  std::printf("%u random rounds: %d in uploads (%d of them two batches at once; %zu files reported received), %d in "
              "deletions (%d reported done), %d in starts\n", rounds, uploads, parallel, reported, deletions,
              deletionsDone, starts);
}

TEST_F(PowerCutTest, ACutAtEachSyncOfABatchLosesNothingReported) {
  ASSERT_NO_FATAL_FAILURE(CreateVault());
  SaveDisk();
  std::mt19937 random(17);
  const fs::path outbox = home_.Root() / "outbox";
  const auto names = testhost::WriteOutbox(outbox, "batch", 3, 256 << 10, random);

  // A run without a cut counts the syncs.
  std::uint64_t syncs = 0;
  {
    auto power = Mount();
    auto run = StartReceiver();
    ASSERT_TRUE(run.WaitReady(seconds(60)));
    const auto atReady = power->Syncs().value_or(0);
    // One upload at a time: stores that overlap share syncs as they happen to
    // meet, and every run must sync the same way.
    run.Send(NIVRA_SEND_PATH, outbox, 1);
    ASSERT_TRUE(run.WaitSender(seconds(60)));
    run.ReadReports(milliseconds(100));
    ASSERT_EQ(run.Received().size(), names.size());
    syncs = power->Syncs().value_or(0);
    std::printf("a start and a batch of %zu files: %llu syncs, %.1f per stored file\n", names.size(),
                static_cast<unsigned long long>(syncs), double(syncs - atReady) / double(names.size()));
    run.Kill();
    power->Unmount();
    CheckAfterCut(run, "the run without a cut");
  }
  ASSERT_GT(syncs, 0u);

  for (std::uint64_t cut = 1; cut <= syncs && !HasFailure(); ++cut) {
    const std::string label = "cut at sync " + std::to_string(cut) + " of " + std::to_string(syncs);
    RestoreDisk();
    auto power = Mount(cut);
    auto run = StartReceiver();
    if (run.WaitReady(seconds(30))) {
      run.Send(NIVRA_SEND_PATH, outbox, 1);
      // Once the power is gone nothing more can become durable; a commit
      // whose sync came just before may still be reporting.
      EXPECT_TRUE(run.WaitSender(seconds(60), [&] { return power->PowerIsCut(); })) << label;
      run.ReadReports(milliseconds(300));
    }
    // Each run syncs the same way, so the chosen sync comes in each.
    EXPECT_TRUE(power->PowerIsCut()) << label;
    run.Kill();
    power->Unmount();
    CheckAfterCut(run, label);
  }
}

// Whatever sync the power goes at, the vault opens with the old password or
// the new one, and with the new one only once the change has returned.
TEST_F(PowerCutTest, ACutAtEachSyncOfAPasswordChangeLeavesTheOldOrTheNew) {
  ASSERT_NO_FATAL_FAILURE(CreateVault());
  SaveDisk();
  const std::string next = "the new password";
  const auto startChange = [&] {
    return testhost::ReceiverRun({NIVRA_CRASHHOST_PATH, kPassword, "--change-password", next}, ReceiverEnv());
  };

  // A run cut only once the change has returned counts the syncs of the
  // unlock and of the change.
  std::uint64_t atUnlocked = 0, syncs = 0;
  {
    auto power = Mount();
    auto run = startChange();
    ASSERT_TRUE(run.WaitFor([&] { return run.Unlocked(); }, seconds(60)));
    atUnlocked = power->Syncs().value_or(0);
    ASSERT_TRUE(run.WaitFor([&] { return run.Changed(); }, seconds(60))) << run.ChangeFailure();
    syncs = power->Syncs().value_or(0);
    power->CutPower();
    run.Kill();
    power->Unmount();
    EXPECT_FALSE(testhost::PasswordOpens(kPassword)) << "the change returned, and the old password opens";
    EXPECT_TRUE(testhost::CheckVault(next, "a cut after the change returned").unlocked);
  }
  ASSERT_GT(syncs, atUnlocked);
  std::printf("a password change: %llu syncs\n", static_cast<unsigned long long>(syncs - atUnlocked));

  int oldOpened = 0, newOpened = 0;
  for (std::uint64_t cut = atUnlocked + 1; cut <= syncs && !HasFailure(); ++cut) {
    const std::string label = "cut at sync " + std::to_string(cut) + " of " + std::to_string(syncs);
    RestoreDisk();
    auto power = Mount(cut);
    auto run = startChange();
    EXPECT_TRUE(run.WaitFor([&] { return run.Changed() || !run.ChangeFailure().empty() || power->PowerIsCut(); },
                            seconds(60)))
        << label;
    run.ReadReports(milliseconds(100));
    EXPECT_TRUE(power->PowerIsCut()) << label;
    run.Kill();
    power->Unmount();
    if (testhost::PasswordOpens(kPassword)) {
      EXPECT_FALSE(run.Changed()) << label << ": the change returned, and the old password opens";
      ++oldOpened;
      CheckAfterCut(run, label);
    } else {
      ++newOpened;
      EXPECT_TRUE(testhost::CheckVault(next, label).unlocked) << label << ": neither password opens";
    }
  }
  std::printf("cuts at each of them: the old password opened after %d, the new after %d\n", oldOpened, newOpened);
}

}  // namespace
}  // namespace nivra::app
