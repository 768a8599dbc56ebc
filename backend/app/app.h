// The application facade: every operation the page can call, and the owner of
// every backend service.
//
// At start it makes the key service; at password creation or unlock it builds
// the services that need the database key; at lock it stops, locks and drops
// them and has the key wiped. Everything else forwards to one service and
// answers with a fixed error while that service is absent.
//
// Bound calls run on worker threads and overlap. The references to the
// services are read under a short lock and held for the length of one call,
// so a service that LockApp drops lives until the last call that reached it
// has returned. Creating a password, unlocking and locking run one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/app/idle_lock.h"
#include "backend/app/vault_activity.h"
#include "backend/base/error.h"
#include "backend/core/database/database.h"
#include "backend/core/modules/auth/service.h"
#include "backend/core/modules/config/config.h"
#include "backend/core/modules/filestore/service.h"
#include "backend/core/modules/registration/service.h"
#include "backend/core/modules/server/service.h"
#include "backend/core/modules/transfer/service.h"
#include "backend/platform/clock/clock.h"
#include "backend/platform/context/app_context.h"
#include "backend/platform/nonces/nonce_manager.h"
#include "backend/platform/sync/stop_signal.h"

namespace nivra::app {

inline const Error ErrFileServiceNotInitialized{"file service not initialized"};
inline const Error ErrTransferServiceNotInitialized{"transfer service not initialized"};
inline const Error ErrRegistrationHandlerNotInitialized{"registration handler not initialized"};
inline const Error ErrServerNotInitialized{"server service not initialized"};
// A password change while an export, a deletion or an upload is running.
inline const Error ErrVaultBusy{"vault busy"};
// A page call that arrived before the shell ran Startup.
inline const Error ErrNotStarted{"application not started"};

// The event of a lock that came by itself, with its reason.
inline constexpr std::string_view kLockedItselfEvent = "locked-itself";

// Why the vault locked without the user's Lock.
enum class SelfLock { Idle, ScreenLocked, Suspend };

// Waits and clocks of the sharing services and of the idle lock, what the
// file stores are made with, and where a crash test holds a password change;
// tests shorten and replace them.
struct AppOptions {
  registration::Timing registration;
  transfer::Timing transfer;
  server::Timing server;
  // What every file store the facade builds is made with. Its one book of
  // held regions is shared by them all, so a store still running after a
  // lock never shares a region with one made at the next unlock.
  filestore::Dependencies fileStore;
  // What the idle lock's time is measured with, what one of the settings
  // file's idle minutes lasts, and how often the facade looks at the time.
  std::shared_ptr<const platform::Clock> idleClock = platform::SystemClock();
  std::chrono::steady_clock::duration idleMinute = std::chrono::minutes(1);
  std::chrono::steady_clock::duration idleCheckEvery = std::chrono::seconds(1);
  // See auth::BeforeHeaderWrites; nothing by default.
  auth::BeforeHeaderWrites beforePasswordWrites;
};

class App {
 public:
  explicit App(AppOptions options = {}) : options_(std::move(options)), idle_(options_.idleClock) {}
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The shell's start-up callback: makes the key service and its directories.
  // A failure goes to the context's fatal log, which ends the process.
  void Startup(std::shared_ptr<platform::AppContext> ctx);

  Status CreatePassword(std::string_view password);
  Status VerifyPassword(std::string_view password);
  // While unlocked and no vault work runs: seals the vault's key under
  // `next` (see auth::Service::ChangePassword). Stays unlocked.
  Status ChangePassword(std::string_view current, std::string_view next);
  // Always succeeds.
  Status LockApp();
  bool IsFirstTimeSetup();
  bool IsDevelopment();
  // The settings file's defaultPort, read anew at every call.
  Result<std::int64_t> GetDefaultPort();
  // The machine's IPv4 addresses a peer may reach; available while locked.
  Result<std::vector<std::string>> GetLocalIPs();

  // The lock settings as the settings file holds them now.
  Result<config::LockSettings> GetLockSettings();
  // Writes them into the settings file and applies them at once; the idle
  // count starts again. ErrIdleLockMinutesOutOfRange beyond its bounds.
  Status SetLockSettings(std::int64_t idleLockMinutes, bool lockWithDesktop, bool lockBeforeSuspend);
  // Input in the window; the page reports it at most every few seconds.
  Status ReportActivity();
  // Locks as LockApp does and tells the page why, when the vault is unlocked
  // and the settings ask for a lock of this kind; otherwise does nothing.
  // The desktop's watchers call it for a screen lock and before a suspend,
  // the facade's own idle check for the idle lock.
  void LockItself(SelfLock reason);

  Status StartServer(int port);
  Status StopServer();
  bool IsServerRunning();
  // Empty unless the server is running.
  std::string GetServerPIN();
  // The port the server listens on; 0 while it is stopped. For hosts and
  // tools that start it on a port the system chooses; not bound to the page.
  int ListeningPort();

  // A fresh PIN and a fresh budget of wrong PINs, once the budget is spent
  // and registration by PIN paused; "pin-changed" brings the PIN.
  Status RenewPin();
  Status ConfirmRegistration();
  Status RejectRegistration();

  Result<std::vector<filestore::FolderInfo>> GetStoredFolders();
  Result<filestore::FilesInFolderResponse> GetFilesInFolder(std::int64_t folderId);
  Result<std::vector<std::string>> ExportFiles(const std::vector<std::int64_t>& fileIds);
  Result<std::vector<std::string>> ExportZipFolders(const std::vector<std::int64_t>& folderIds,
                                                    const std::vector<std::int64_t>& fileIds);
  Status DeleteFiles(const std::vector<std::int64_t>& fileIds);
  Status DeleteFolders(const std::vector<std::int64_t>& folderIds);
  // A stored file's plaintext for the viewer, authenticated first (see
  // filestore::FileContent); ErrFileServiceNotInitialized while locked.
  Result<std::shared_ptr<filestore::FileContent>> OpenFileContent(std::int64_t fileId);

  Status AcceptTransfer(const std::string& sessionId);
  Status RejectTransfer(const std::string& sessionId);
  // Succeeds whenever a transfer service is present, whatever the session.
  Status StopTransfer(const std::string& sessionId);

  // Ends everything before the process does, as a lock does: the server and
  // every thread of its connections first, then the database; the key is
  // wiped. The program calls it once the window has closed, so that no
  // thread of ours is left running while the exit-time destructors run.
  void Shutdown();

 private:
  friend class AppTestPeer;
  friend class ReceiveFlowPeer;

  Status initializeServices();
  // LockApp's work, with lifecycleMu_ held.
  void lockHeld();
  // Keeps `settings` for the locks that come by themselves and starts the
  // idle count.
  void applyLockSettings(const config::LockSettings& settings);
  // The idle lock's tick.
  void checkIdle();
  void stopIdleChecks();
  // An export or a deletion is running, or an accepted batch has not ended.
  bool vaultBusy() const;
  void endSharing();
  void closeDatabase();

  // A copy of one reference, taken under the lock; it keeps the service alive
  // for the caller's whole call.
  template <typename T>
  std::shared_ptr<T> snapshot(const std::shared_ptr<T>& ref) const {
    std::lock_guard lock(refsMu_);
    return ref;
  }

  const AppOptions options_;
  std::mutex lifecycleMu_;
  mutable std::mutex refsMu_;

  std::shared_ptr<platform::AppContext> ctx_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<nonces::NonceManager> nonceManager_;
  std::shared_ptr<auth::Service> authService_;
  std::shared_ptr<registration::Service> registrationService_;
  std::shared_ptr<registration::Handler> registrationHandler_;
  std::shared_ptr<transfer::Service> transferService_;
  std::shared_ptr<server::Service> serverService_;
  std::shared_ptr<filestore::Service> fileService_;
  std::int64_t defaultFolderID_ = 0;
  VaultActivity activity_;

  IdleLock idle_;
  // The lock settings of the session, read at unlock; under refsMu_.
  config::LockSettings lockSettings_;
  platform::StopSignal stopIdle_;
  std::thread idleChecks_;
};

std::unique_ptr<App> NewApp(AppOptions options = {});

}  // namespace nivra::app
