// Kills a process with SIGKILL at random moments while it changes the
// vault's password, and checks after every kill that the old or the new
// password opens the vault, the new one whenever the change had returned,
// and that the vault's files are all still there and whole
// (testing/vault_check.h). Each round changes the password that opened
// after the round before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "backend/app/testing/receiver_run.h"
#include "backend/app/testing/vault_check.h"
#include "backend/core/modules/auth/authutils/nvault.h"
#include "backend/core/modules/auth/authutils/nvault_change.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/testsupport/planted_fifo.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 24;

bool ReplacementExists() { return fs::exists(authutils::GetNVaultReplacementPath()); }

// Lets a host started with --hold-writes go on into its writes: its open of
// the FIFO for reading returns once a writer has opened it.
void ReleaseTheWrites(const fs::path& fifo) {
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
}

std::string VaultHeader() {
  return testsupport::ReadFileText(authutils::GetNVaultPath()).substr(0, authutils::kHeaderSize);
}

// Where the kill found the change, from what it left on disk.
std::string Moment(const testhost::ReceiverRun& run, const std::string& headerBefore) {
  const bool replacement = ReplacementExists();
  const bool headerNew = VaultHeader() != headerBefore;
  if (run.Changed()) return "after it returned";
  if (!replacement && !headerNew) return "before the new header was on disk";
  if (replacement && !headerNew) {
    return fs::file_size(authutils::GetNVaultReplacementPath()) < authutils::kHeaderSize
               ? "with the new header partly written beside the vault"
               : "with the new header beside the vault";
  }
  if (replacement) return "with the new header in place, beside it too";
  return "finished, before it returned";
}

TEST(PasswordChangeCrashTest, KillsDuringChangesLeaveTheOldOrTheNewPassword) {
  testsupport::TempHome home;
  std::mt19937 random(20261222);

  // A vault with files in it.
  std::string current = "first password";
  std::set<std::string> sent;
  {
    testhost::ReceiverRun run({NIVRA_CRASHHOST_PATH, current}, {});
    ASSERT_TRUE(run.WaitReady(seconds(60)));
    auto names = testhost::WriteOutbox(home.Root() / "outbox", "kept", 3, 64 << 10, random);
    sent.insert(names.begin(), names.end());
    run.Send(NIVRA_SEND_PATH, home.Root() / "outbox");
    ASSERT_TRUE(run.WaitSender(seconds(60)));
    ASSERT_TRUE(run.WaitFor([&] { return run.Received().size() == sent.size(); }, seconds(10)));
    run.Kill();
  }

  // Most of a change is the key derivations; its writes and syncs take a
  // few milliseconds at the end. Half the rounds are killed anywhere in the
  // change; the other half are held where the writes begin (the host tells
  // when it is there, so no moment of it can be missed) and killed anywhere
  // in the writes after the release.
  const fs::path hold = home.Root() / "hold-writes";
  ASSERT_TRUE(testsupport::PlantFifo(hold));
  std::chrono::microseconds changeTime{0}, writeTime{0};
  std::map<std::string, int> moments;
  int newOpened = 0;
  for (int round = 0; round < kRounds && !::testing::Test::HasFatalFailure(); ++round) {
    const std::string label = "round " + std::to_string(round);
    const std::string next = "password of round " + std::to_string(round);
    const std::string headerBefore = VaultHeader();
    const bool held = round % 2 == 1 || round == 0;
    std::vector<std::string> args{NIVRA_CRASHHOST_PATH, current, "--change-password", next};
    if (held) args.insert(args.end(), {"--hold-writes", hold.string()});
    testhost::ReceiverRun run(args, {});
    ASSERT_TRUE(run.WaitFor([&] { return run.Unlocked(); }, seconds(60))) << label;
    const auto unlocked = Clock::now();
    if (held) {
      // A change that fails before its writes never comes to them.
      ASSERT_TRUE(run.WaitFor([&] { return run.Writing() || !run.ChangeFailure().empty(); }, seconds(60)))
          << label;
      ASSERT_TRUE(run.Writing()) << label << run.ChangeFailure();
    }
    const auto writing = Clock::now();
    if (held) ReleaseTheWrites(hold);
    const auto released = Clock::now();
    if (round == 0) {
      // Not killed: it measures the two windows, the hold left out.
      ASSERT_TRUE(run.WaitFor([&] { return run.Changed() || !run.ChangeFailure().empty(); }, seconds(60)))
          << label;
      ASSERT_TRUE(run.Changed()) << label << run.ChangeFailure();
      writeTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - released) * 5 / 4;
      changeTime = std::chrono::duration_cast<std::chrono::microseconds>(writing - unlocked) * 5 / 4 + writeTime;
    } else if (held) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<long>(0, writeTime.count())(random)));
    } else {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<long>(0, changeTime.count())(random)));
    }
    run.Kill();
    EXPECT_EQ(run.ChangeFailure(), "") << label;
    ++moments[Moment(run, headerBefore)];

    if (run.Changed()) {
      // The new password is tried by the vault check below.
      EXPECT_FALSE(testhost::PasswordOpens(current)) << label << ": the change returned, the old password opens";
      current = next;
    } else {
      // Either may be tried first: each resolves the change its own way.
      const std::string first = round % 2 == 0 ? next : current;
      const std::string second = round % 2 == 0 ? current : next;
      if (testhost::PasswordOpens(first)) {
        current = first;
      } else {
        EXPECT_TRUE(testhost::PasswordOpens(second)) << label << ": neither the old nor the new password opens";
        current = second;
      }
    }
    newOpened += current == next ? 1 : 0;
    auto found = testhost::CheckVault(current, label);
    EXPECT_EQ(found.liveNames, sent) << label;
  }
  std::printf("%d password changes (a change took %lld us, its writes %lld us), killed at random; the new password "
              "opened after %d of them. Killed:\n",
              kRounds, static_cast<long long>(changeTime.count() * 4 / 5),
              static_cast<long long>(writeTime.count() * 4 / 5), newOpened);
  for (const auto& [moment, count] : moments) std::printf("  %3d %s\n", count, moment.c_str());
}

}  // namespace
}  // namespace nivra::app
