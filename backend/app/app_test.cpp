/*
 * Drives the application facade through its public calls, with the services it builds itself, a
 * temporary home for its files and a context that records events and fatal messages. A friend
 * class reaches the private state that no public call shows: the held key, the open database, the
 * default folder and the idle tick. The first fixture only runs Startup, so its tests begin with
 * no vault and create one when they need it. The second begins unlocked with a running server and
 * a clock moved by hand, so that idle time passes without waiting. Many tests go through create,
 * lock and unlock in order, and each step relies on the state the one before it left.
 */
#include "backend/app/app.h"

#include <atomic>
#include <algorithm>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "backend/core/modules/auth/service.h"
#include "backend/core/modules/config/config.h"
#include "backend/testsupport/manual_clock.h"
#include "backend/testsupport/planted_fifo.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {

// App names this class as a friend in nivra::app, so it has to stay outside the unnamed namespace
// below; inside it, it would be another type without access.
class AppTestPeer {
 public:
  // Needs Startup to have run, because the key service is dereferenced unchecked. A lock clears
  // that service's session but keeps the object, so the question can also be asked while locked.
  static bool KeyHeld(App& app) { return static_cast<bool>(app.authService_->GetDBKey()); }
  // The copy keeps the handle object alive after a lock has dropped App's own reference, which
  // lets a test look at a closed database.
  static std::shared_ptr<database::DB> Db(App& app) { return app.snapshot(app.db_); }
  // A plain integer has no snapshot, so the mutex is taken here. The value is 0 while locked.
  static std::int64_t DefaultFolderId(App& app) {
    std::lock_guard lock(app.refsMu_);
    return app.defaultFolderID_;
  }
  // Runs one idle tick on the calling thread: if it locks, the lock is complete when the call
  // returns.
  static void CheckIdle(App& app) { app.checkIdle(); }
  // Enters the same activity that exports and deletions enter. The vault counts as busy for as
  // long as the caller keeps the returned scope.
  static VaultActivity::Scope BeginVaultWork(App& app) { return app.activity_.Enter(); }
};

namespace {

using testsupport::RecordingContext;
using testsupport::TempHome;
using testsupport::WriteFileText;

// Must satisfy the six-character minimum that the life cycle table checks with "12345".
constexpr const char* kPassword = "correct horse";

// No pauses around starts and stops.
AppOptions FastOptions() {
  // Everything not set here keeps its default, so apps made with these options alone measure idle
  // time on the system clock.
  AppOptions options;
  options.server.startPause = std::chrono::milliseconds(0);
  options.server.stopPause = std::chrono::milliseconds(0);
  return options;
}

class AppTest : public ::testing::Test {
 protected:
  // Leaves the app started but locked, with no vault created yet.
  void SetUp() override { app_->Startup(ctx_); }

  // The error text of a call, or "ok".
  template <typename R>
  static std::string Outcome(const R& result) {
    // Works for Status and for every Result alike, since only the success test and the error are
    // used; a value is dropped.
    return result ? "ok" : result.error().Text();
  }

  // Declared before the app so that the temporary home exists when the app is made, and is removed
  // only after the app's destructor has joined its idle thread.
  TempHome home_;
  std::shared_ptr<RecordingContext> ctx_ = std::make_shared<RecordingContext>();
  std::unique_ptr<App> app_ = NewApp(FastOptions());
};

// Tells App's own fixed errors from those of a service. A call whose target is null is answered by
// App; after a lock the registration calls get past App's null check, so their error text changes
// to the one the service or handler gives.
TEST_F(AppTest, ForwardingOperationsAnswerForAnAbsentTarget) {
  struct Case {
    const char* operation;
    std::function<std::string(App&)> call;
    // Must stay ahead of afterLock, whose default copies it: members are initialised in
    // declaration order. A case that gives three values therefore expects the same answer in both
    // rounds.
    std::string expected;
    // After a lock the registration handler is kept, locked; the others go.
    std::string afterLock = expected;
  };
  const std::vector<std::int64_t> ids{1, 2};
  // StopServer succeeds without a server, because there is nothing to stop, while StopTransfer
  // reports the missing service.
  const std::vector<Case> cases{
      {"StartServer", [](App& a) { return Outcome(a.StartServer(53320)); }, "server service not initialized"},
      {"StopServer", [](App& a) { return Outcome(a.StopServer()); }, "ok"},
      {"IsServerRunning", [](App& a) { return a.IsServerRunning() ? "true" : "false"; }, "false"},
      {"GetServerPIN", [](App& a) { return "[" + a.GetServerPIN() + "]"; }, "[]"},
      {"RenewPin", [](App& a) { return Outcome(a.RenewPin()); }, "registration handler not initialized",
       "no PIN in force: the server is not running"},
      {"ConfirmRegistration", [](App& a) { return Outcome(a.ConfirmRegistration()); },
       "registration handler not initialized", "confirmation error"},
      {"RejectRegistration", [](App& a) { return Outcome(a.RejectRegistration()); },
       "registration handler not initialized", "reject registration"},
      {"GetStoredFolders", [](App& a) { return Outcome(a.GetStoredFolders()); }, "file service not initialized"},
      {"GetFilesInFolder", [](App& a) { return Outcome(a.GetFilesInFolder(1)); }, "file service not initialized"},
      {"ExportFiles", [&](App& a) { return Outcome(a.ExportFiles(ids)); }, "file service not initialized"},
      {"ExportZipFolders", [&](App& a) { return Outcome(a.ExportZipFolders(ids, ids)); },
       "file service not initialized"},
      {"DeleteFiles", [&](App& a) { return Outcome(a.DeleteFiles(ids)); }, "file service not initialized"},
      {"DeleteFolders", [&](App& a) { return Outcome(a.DeleteFolders(ids)); }, "file service not initialized"},
      {"AcceptTransfer", [](App& a) { return Outcome(a.AcceptTransfer("s")); }, "transfer service not initialized"},
      {"RejectTransfer", [](App& a) { return Outcome(a.RejectTransfer("s")); }, "transfer service not initialized"},
      {"StopTransfer", [](App& a) { return Outcome(a.StopTransfer("s")); }, "transfer service not initialized"},
  };
  // Before any unlock, and again after an unlock and a lock.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(c.call(*app_), round == 0 ? c.expected : c.afterLock) << c.operation << " round " << round;
    }
    if (round == 0) {
      // Creating the password builds all the services, and the lock then drops the transfer,
      // server and file services, so round 1 tests references that were set and reset rather than
      // never set.
      ASSERT_TRUE(app_->CreatePassword(kPassword));
      ASSERT_TRUE(app_->LockApp());
    }
  }
}

// The rows run on one app and each starts from the state the row before it left, so their order is
// part of the test.
TEST_F(AppTest, LifeCycleFollowsTheStateTable) {
  struct Step {
    const char* action;
    std::function<std::string(App&)> run;
    std::string expected;
    bool firstRun;
    bool keyHeld;
    // Also stands for the default folder: its id is set while the database is open and goes back
    // to 0 at a lock.
    bool dbOpen;
  };
  // The refused rows show that a failure changes nothing. Creating over a vault and a wrong
  // password both return before App touches the database, so an unlocked app keeps its key and its
  // open handle.
  const std::vector<Step> steps{
      {"unlock before any vault", [](App& a) { return Outcome(a.VerifyPassword(kPassword)); },
       "failed to decrypt database", true, false, false},
      {"too short a password", [](App& a) { return Outcome(a.CreatePassword("12345")); },
       "password must be at least 6 characters", true, false, false},
      {"create", [](App& a) { return Outcome(a.CreatePassword(kPassword)); }, "ok", false, true, true},
      {"create over the vault", [](App& a) { return Outcome(a.CreatePassword("other password")); },
       "vault already exists", false, true, true},
      {"wrong password while unlocked", [](App& a) { return Outcome(a.VerifyPassword("wrong")); },
       "invalid password", false, true, true},
      {"lock", [](App& a) { return Outcome(a.LockApp()); }, "ok", false, false, false},
      {"wrong password while locked", [](App& a) { return Outcome(a.VerifyPassword("wrong")); },
       "invalid password", false, false, false},
      {"unlock", [](App& a) { return Outcome(a.VerifyPassword(kPassword)); }, "ok", false, true, true},
      {"unlock again", [](App& a) { return Outcome(a.VerifyPassword(kPassword)); }, "ok", false, true, true},
      {"lock", [](App& a) { return Outcome(a.LockApp()); }, "ok", false, false, false},
      {"lock while locked", [](App& a) { return Outcome(a.LockApp()); }, "ok", false, false, false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.run(*app_), step.expected) << step.action;
    EXPECT_EQ(app_->IsFirstTimeSetup(), step.firstRun) << step.action;
    EXPECT_EQ(AppTestPeer::KeyHeld(*app_), step.keyHeld) << step.action;
    EXPECT_EQ(AppTestPeer::Db(*app_) != nullptr, step.dbOpen) << step.action;
    EXPECT_EQ(AppTestPeer::DefaultFolderId(*app_) != 0, step.dbOpen) << step.action;
  }
  EXPECT_FALSE(app_->IsDevelopment());
}

TEST_F(AppTest, FirstStartCreatesTheDatabaseWithTheDefaultFolder) {
  ASSERT_TRUE(app_->IsFirstTimeSetup());
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  auto db = AppTestPeer::Db(*app_);
  ASSERT_TRUE(db);
  EXPECT_TRUE(std::filesystem::exists(home_.DataHome() / "Nivra/.nivra.db"));
  // The id App keeps has to be that of the top-level row in the database.
  EXPECT_EQ(db->QueryInt64("SELECT id FROM folders WHERE name = 'Received Files' AND parent_id IS NULL").value_or(0),
            AppTestPeer::DefaultFolderId(*app_));
}

TEST_F(AppTest, FileOperationsReachTheStoreOnlyWhileUnlocked) {
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  auto folders = app_->GetStoredFolders();
  ASSERT_TRUE(folders) << folders.error().Text();
  // The listing is empty although the default folder exists, as the next call shows.
  EXPECT_TRUE(folders->empty());
  auto listing = app_->GetFilesInFolder(AppTestPeer::DefaultFolderId(*app_));
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->FolderName, "Received Files");
  // An unknown id gets the store's own error, not App's "file service not initialized", which
  // proves that the call reached the store.
  EXPECT_EQ(Outcome(app_->DeleteFiles({12345})), "error when deleting files");

  ASSERT_TRUE(app_->LockApp());
  EXPECT_EQ(Outcome(app_->GetStoredFolders()), "file service not initialized");
  ASSERT_TRUE(app_->VerifyPassword(kPassword));
  EXPECT_TRUE(app_->GetStoredFolders());
}

TEST_F(AppTest, LockStopsTheRunningServerAndHidesItsPin) {
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  EXPECT_EQ(app_->GetServerPIN(), "");
  // Port 0 lets the system choose a free port, so the test cannot collide with another listener.
  ASSERT_TRUE(app_->StartServer(0));
  EXPECT_TRUE(app_->IsServerRunning());
  EXPECT_EQ(app_->GetServerPIN().size(), 6u);
  EXPECT_EQ(Outcome(app_->StartServer(0)), "start error");
  // Both calls name an unknown session. AcceptTransfer passes on the service's error; StopTransfer
  // discards the service's result and succeeds.
  EXPECT_EQ(Outcome(app_->AcceptTransfer("nobody")), "error accepting transfer");
  EXPECT_EQ(Outcome(app_->StopTransfer("nobody")), "ok");

  ASSERT_TRUE(app_->LockApp());
  EXPECT_FALSE(app_->IsServerRunning());
  EXPECT_EQ(app_->GetServerPIN(), "");
  // Asks the network layer directly and needs no service, so it works while locked.
  EXPECT_TRUE(app_->GetLocalIPs());
}

TEST_F(AppTest, UnlockWhileUnlockedKeepsTheOpenDatabaseAndLockClosesIt) {
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  auto db = AppTestPeer::Db(*app_);
  ASSERT_TRUE(app_->VerifyPassword(kPassword));
  EXPECT_EQ(AppTestPeer::Db(*app_), db);
  ASSERT_TRUE(app_->LockApp());
  // The lock closes the handle itself instead of only dropping App's reference; the test's copy
  // would otherwise keep the database open.
  EXPECT_TRUE(db->IsClosed());

  // The next unlock opens the same file again and finds the same folder.
  ASSERT_TRUE(app_->VerifyPassword(kPassword));
  auto reopened = AppTestPeer::Db(*app_);
  ASSERT_TRUE(reopened);
  // The old handle is still held here, so the new one cannot have been given its address and the
  // comparison is reliable.
  EXPECT_NE(reopened, db);
  // A count of 1 shows that the unlock found the default folder instead of adding a second; -1
  // would mean that the query failed.
  EXPECT_EQ(reopened->QueryInt64("SELECT count(*) FROM folders").value_or(-1), 1);
}

TEST_F(AppTest, ADatabaseLeftWithoutItsVaultIsMovedAsideAtCreation) {
  auto dir = home_.DataHome() / "Nivra";
  WriteFileText(dir / ".nivra.db", "sealed under a lost key");
  WriteFileText(dir / ".nivra.db-wal", "its log");
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  ASSERT_TRUE(AppTestPeer::Db(*app_));

  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".nivra.db.orphaned-")) aside.push_back(name);
  }
  // Directory order is unspecified. Sorting puts the database first, because its name is a prefix
  // of the log's name.
  std::sort(aside.begin(), aside.end());
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(\.nivra\.db\.orphaned-\d{8}T\d{6}Z)"))) << aside[0];
  // SQLite finds a log by the database's name plus "-wal", so both files must carry the same
  // suffix to remain a pair.
  EXPECT_EQ(aside[1], aside[0] + "-wal");
  EXPECT_EQ(testsupport::ReadFileText(dir / aside[0]), "sealed under a lost key");
  // And the new database survives a lock and an unlock.
  ASSERT_TRUE(app_->LockApp());
  EXPECT_TRUE(app_->VerifyPassword(kPassword));
}

TEST_F(AppTest, AVaultWithoutItsDatabaseOpensWithANewEmptyOne) {
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  ASSERT_TRUE(app_->LockApp());
  // The log and shared-memory files go too, so that nothing of the old database is left beside the
  // new one.
  for (const char* name : {".nivra.db", ".nivra.db-wal", ".nivra.db-shm"}) {
    std::filesystem::remove(home_.DataHome() / "Nivra" / name);
  }
  ASSERT_TRUE(app_->VerifyPassword(kPassword));
  EXPECT_EQ(AppTestPeer::Db(*app_)->QueryInt64("SELECT count(*) FROM folders").value_or(0), 1);
}

TEST_F(AppTest, DefaultPortIsReadAnewFromTheSettings) {
  auto port = app_->GetDefaultPort();
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, 53320);
  // Written after Startup and read without a restart: the port is not cached.
  WriteFileText(home_.ConfigHome() / "desktop-settings.toml", "defaultPort = 8080\n");
  EXPECT_EQ(app_->GetDefaultPort().value_or(0), 8080);
}

TEST_F(AppTest, BrokenSettingsFileIsReportedByThePortAndTheUnlock) {
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  ASSERT_TRUE(app_->LockApp());
  // The port is a string where a number is expected. The file is still valid TOML, so it is the
  // type that gets refused.
  WriteFileText(home_.ConfigHome() / "desktop-settings.toml", "defaultPort = \"8080\"\n");

  auto port = app_->GetDefaultPort();
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), config::ErrInvalidSettings);
  auto unlocked = app_->VerifyPassword(kPassword);
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(unlocked.error(), config::ErrInvalidSettings);
}

// Opening a FIFO for reading normally blocks until a writer appears, which would hang the unlock
// and, through lifecycleMu_, every later lock. Both files have to be refused without that wait.
TEST_F(AppTest, AFifoAtTheVaultOrSettingsPathFailsTheUnlockAtOnce) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    Error expected;
  };
  const Case cases[] = {
      {"vault", home_.DataHome() / "Nivra" / ".nvault", auth::ErrDecryptDatabase},
      {"settings", home_.ConfigHome() / "desktop-settings.toml", config::ErrInvalidSettings},
  };
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  ASSERT_TRUE(app_->LockApp());
  for (const Case& c : cases) {
    const std::string kept = testsupport::ReadFileText(c.path);
    ASSERT_TRUE(testsupport::PlantFifo(c.path)) << c.name;
    auto unlock = testsupport::CallNextToFifo(c.path, std::chrono::seconds(30),
                                              [&] { return app_->VerifyPassword(kPassword); });
    EXPECT_TRUE(unlock.prompt) << c.name << ": the unlock waited on the FIFO";
    ASSERT_FALSE(unlock.result) << c.name;
    EXPECT_EQ(unlock.result.error(), c.expected) << c.name << ": " << unlock.result.error().Text();
    // The FIFO must go before the text is written back, since opening it for writing would block
    // for want of a reader.
    std::filesystem::remove(c.path);
    WriteFileText(c.path, kept);
    // The settings case fails after the database has been opened. Locking closes it, so the next
    // unlock runs the full initialisation instead of the short path for an open database.
    ASSERT_TRUE(app_->LockApp());
  }
  // With the files back, the unlock succeeds again.
  EXPECT_TRUE(app_->VerifyPassword(kPassword));
}

// Uses no fixture, because the obstacle must be in place before Startup runs. The recording
// context keeps the fatal message instead of ending the process.
TEST(AppStartupTest, KeyServiceFailureGoesToTheFatalLog) {
  TempHome home;
  // A file where the temporary directory must go.
  WriteFileText(home.CacheHome() / "Nivra/temp", "");
  auto ctx = std::make_shared<RecordingContext>();
  NewApp()->Startup(ctx);
  EXPECT_EQ(ctx->FatalMessages(), std::vector<std::string>{"Failed to initialize auth service: initialization failed"});
}

// Locks and unlocks take turns on lifecycleMu_, while the readers take only refsMu_ and may find a
// service present or gone. Their results are ignored because either answer is right.
TEST_F(AppTest, OverlappingLifeCycleAndForwardingCallsStayConsistent) {
  ASSERT_TRUE(app_->CreatePassword(kPassword));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        (void)app_->GetStoredFolders();
        (void)app_->GetServerPIN();
        (void)app_->IsServerRunning();
        (void)app_->StopTransfer("s");
        (void)app_->ConfirmRegistration();
        (void)app_->IsFirstTimeSetup();
      }
    });
  }
  std::thread locker([&] {
    for (int i = 0; i < 200 && !done; ++i) EXPECT_TRUE(app_->LockApp());
  });
  // Has to succeed whether the locker has just locked or not: an open vault is only verified, a
  // locked one is initialised again.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(app_->VerifyPassword(kPassword));
  // Joined before the final unlock; a lock arriving after it would clear the key that the last
  // check expects.
  locker.join();
  done = true;
  for (auto& reader : readers) reader.join();
  // Whatever the interleaving, a last unlock leaves the key held.
  ASSERT_TRUE(app_->VerifyPassword(kPassword));
  EXPECT_TRUE(AppTestPeer::KeyHeld(*app_));
}

}  // namespace
}  // namespace nivra::app

namespace nivra::app {
namespace {

using namespace std::chrono_literals;

// The locks that come by themselves, with the idle count on a clock that
// the test moves and the facade's own ticks far apart.
class SelfLockTest : public ::testing::Test {
 protected:
  // Starts unlocked with a running server, so that each lock has something to stop. Creating the
  // password also starts the idle count at the manual clock's present time.
  void SetUp() override {
    app_->Startup(ctx_);
    ASSERT_TRUE(app_->CreatePassword(kPassword));
    ASSERT_TRUE(app_->StartServer(0));
  }

  std::unique_ptr<App> NewTestApp() {
    AppOptions options = FastOptions();
    options.idleClock = clock_;
    options.idleCheckEvery = 24h;
    return NewApp(options);
  }

  // The same condition LockItself uses to decide whether there is anything to lock.
  bool Unlocked() { return AppTestPeer::Db(*app_) != nullptr; }

  static std::string Outcome(const Status& status) { return status ? "ok" : status.error().Text(); }

  // Returns the payloads as JSON text in the order recorded, so a test checks the number, order
  // and content of the events at once.
  std::vector<std::string> Reasons() {
    std::vector<std::string> reasons;
    for (const auto& event : ctx_->Events()) {
      // The name is spelled out instead of using kLockedItselfEvent, so a change to the constant
      // makes these tests fail.
      if (event.name == "locked-itself") reasons.push_back(event.payload.dump());
    }
    return reasons;
  }

  TempHome home_;
  std::shared_ptr<testsupport::ManualClock> clock_ = std::make_shared<testsupport::ManualClock>();
  std::shared_ptr<RecordingContext> ctx_ = std::make_shared<RecordingContext>();
  // Must come after clock_, because NewTestApp reads it while this member is being initialised.
  std::unique_ptr<App> app_ = NewTestApp();
};

TEST_F(SelfLockTest, TheIdleLockStopsTheServerAndTellsThePage) {
  clock_->Advance(9min);
  ASSERT_TRUE(app_->ReportActivity());
  // Eighteen minutes have passed since the unlock but only nine since the reported activity, so
  // the tick must not lock. One more minute makes ten, and the lock falls due.
  clock_->Advance(9min);
  AppTestPeer::CheckIdle(*app_);
  EXPECT_TRUE(Unlocked());
  EXPECT_TRUE(app_->IsServerRunning());

  clock_->Advance(1min);
  AppTestPeer::CheckIdle(*app_);
  EXPECT_FALSE(Unlocked());
  EXPECT_FALSE(AppTestPeer::KeyHeld(*app_));
  EXPECT_FALSE(app_->IsServerRunning());
  EXPECT_EQ(Reasons(), std::vector<std::string>{R"({"reason":"idle"})"});

  // Locked, nothing more comes, and unlocking counts from the unlock.
  clock_->Advance(1h);
  // The lock disarmed the idle count, so the hour that passed causes no second lock or event.
  AppTestPeer::CheckIdle(*app_);
  ASSERT_TRUE(app_->VerifyPassword(kPassword));
  AppTestPeer::CheckIdle(*app_);
  EXPECT_TRUE(Unlocked());
  EXPECT_EQ(Reasons().size(), 1u);
}

TEST_F(SelfLockTest, TheIdleLockWaitsForVaultWork) {
  {
    auto working = AppTestPeer::BeginVaultWork(*app_);
    clock_->Advance(1h);
    AppTestPeer::CheckIdle(*app_);
    EXPECT_TRUE(Unlocked());
  }
  // The clock has not moved since the work ended, yet this tick locks: work holds the lock back
  // but does not restart the count.
  AppTestPeer::CheckIdle(*app_);
  EXPECT_FALSE(Unlocked());
  EXPECT_EQ(Reasons(), std::vector<std::string>{R"({"reason":"idle"})"});
}

TEST_F(SelfLockTest, SettingsApplyAtOnceAndEachDesktopLockHasItsSwitch) {
  // Zero minutes turns the idle lock off, so even a whole day without input does not lock.
  ASSERT_EQ(Outcome(app_->SetLockSettings(0, false, false)), "ok");
  clock_->Advance(24h);
  AppTestPeer::CheckIdle(*app_);
  app_->LockItself(SelfLock::ScreenLocked);
  app_->LockItself(SelfLock::Suspend);
  EXPECT_TRUE(Unlocked());
  EXPECT_TRUE(Reasons().empty());

  // A new limit counts from the change, not from the last input.
  ASSERT_EQ(Outcome(app_->SetLockSettings(5, true, false)), "ok");
  // Four of the five minutes are used. Had the earlier day still counted, this tick would lock.
  clock_->Advance(4min);
  AppTestPeer::CheckIdle(*app_);
  app_->LockItself(SelfLock::Suspend);
  EXPECT_TRUE(Unlocked());
  app_->LockItself(SelfLock::ScreenLocked);
  EXPECT_FALSE(Unlocked());
  EXPECT_FALSE(app_->IsServerRunning());

  ASSERT_TRUE(app_->VerifyPassword(kPassword));
  ASSERT_EQ(Outcome(app_->SetLockSettings(5, false, true)), "ok");
  app_->LockItself(SelfLock::Suspend);
  EXPECT_FALSE(Unlocked());
  // Already locked: no second lock, no second word to the page.
  app_->LockItself(SelfLock::Suspend);
  EXPECT_EQ(Reasons(), (std::vector<std::string>{R"({"reason":"screen-locked"})", R"({"reason":"suspend"})"}));

  // 1441 is one past the upper bound. The settings read back afterwards come from the file, which
  // shows that the refused call left the previous values there.
  EXPECT_EQ(Outcome(app_->SetLockSettings(1441, true, true)), "idle lock must be 0 to 1440 minutes");
  auto kept = app_->GetLockSettings();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (config::LockSettings{5, false, true}));
}

TEST_F(SelfLockTest, TheUnlockAppliesTheSettingsFile) {
  ASSERT_TRUE(app_->LockApp());
  // Written while locked, so nothing applies it until the unlock reads the file.
  WriteFileText(home_.ConfigHome() / "desktop-settings.toml", "idleLockMinutes = 2\nlockWithDesktop = false\n");
  ASSERT_TRUE(app_->VerifyPassword(kPassword));
  app_->LockItself(SelfLock::ScreenLocked);
  // At 119 seconds the two-minute limit is not reached; the next second brings it to exactly 120,
  // which is enough to lock.
  clock_->Advance(2min - 1s);
  AppTestPeer::CheckIdle(*app_);
  EXPECT_TRUE(Unlocked());
  clock_->Advance(1s);
  AppTestPeer::CheckIdle(*app_);
  EXPECT_FALSE(Unlocked());
  EXPECT_EQ(Reasons(), std::vector<std::string>{R"({"reason":"idle"})"});
}

}  // namespace
}  // namespace nivra::app
