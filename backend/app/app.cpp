#include "backend/app/app.h"

#include <chrono>

#include "backend/app/default_folder.h"
#include "backend/base/devlog/log.h"
#include "backend/core/database/orphans.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/config/config.h"
#include "backend/platform/memory/release_free_memory.h"
#include "backend/platform/network/local_ips.h"

namespace nivra::app {
namespace {

constexpr devlog::Logger log{"app"};

std::string_view ReasonText(SelfLock reason) {
  switch (reason) {
    case SelfLock::Idle:
      return "idle";
    case SelfLock::ScreenLocked:
      return "screen-locked";
    case SelfLock::Suspend:
      return "suspend";
  }
  return "idle";
}

}  // namespace

App::~App() { stopIdleChecks(); }

std::unique_ptr<App> NewApp(AppOptions options) { return std::make_unique<App>(std::move(options)); }

void App::Startup(std::shared_ptr<platform::AppContext> ctx) {
  std::lock_guard life(lifecycleMu_);
  // Every upload runs on one of the server's workers; without this, each
  // worker's arena would keep the buffers of the last upload it ran.
  platform::ReturnLargeBlocksWhenFreed();
  auto authService = auth::NewService(ctx, options_.beforePasswordWrites);
  {
    std::lock_guard lock(refsMu_);
    ctx_ = ctx;
    authService_ = authService;
  }
  if (auto initialized = authService->Initialize(ctx); !initialized) {
    ctx->FatalLog("Failed to initialize auth service: " + initialized.error().Text());
    return;
  }
  // One replay guard for the whole process: a nonce seen before a lock is
  // still refused after it.
  auto nonceManager = nonces::NewNonceManager(nonces::kSeenCapacityBytes);
  {
    std::lock_guard lock(refsMu_);
    nonceManager_ = nonceManager;
  }
  if (!idleChecks_.joinable()) {
    idleChecks_ = std::thread([this] {
      while (!stopIdle_.WaitFor(options_.idleCheckEvery)) checkIdle();
    });
  }
}

Status App::initializeServices() {
  auto ctx = snapshot(ctx_);
  auto registrationService = registration::NewService(ctx, options_.registration);
  auto registrationHandler = registration::NewHandler(registrationService, ctx, options_.registration);
  {
    std::lock_guard lock(refsMu_);
    registrationService_ = registrationService;
    registrationHandler_ = registrationHandler;
  }

  auto authService = snapshot(authService_);
  auto key = authService->GetDBKey();
  if (!key) return Fail(key.error());

  auto db = (*key)->Use([](std::span<const std::uint8_t, auth::DatabaseKey::kSize> bytes) {
    return database::Initialize(authutils::GetDatabasePath(), bytes);
  });
  if (!db) return Fail(db.error());
  // A handle left open by an earlier initialisation is closed, not leaked.
  closeDatabase();
  {
    std::lock_guard lock(refsMu_);
    db_ = *db;
  }
  log("Database initialized successfully with encryption");

  auto folderId = EnsureDefaultFolder(**db);
  if (!folderId) {
    log.Error("Failed to create default folder: %s", folderId.error());
    return Fail(folderId.error());
  }
  {
    std::lock_guard lock(refsMu_);
    defaultFolderID_ = *folderId;
  }

  // The store shares the key service's key object, so the wipe at lock is
  // seen here too.
  auto fileService = filestore::NewService(snapshot(ctx_), *db, *key, options_.fileStore);
  {
    std::lock_guard lock(refsMu_);
    fileService_ = fileService;
  }
  log("File storage service initialized");

  // The transfer limits come from the settings file, read at every unlock;
  // a broken file stops the unlock instead of passing unnoticed.
  auto settings = config::ReadConfig();
  if (!settings) return Fail(settings.error());
  auto transferService = transfer::NewService(
      ctx, fileService, *db, *settings,
      [registrationService](const std::string& id) { return registrationService->SessionIsValid(id); },
      [registrationService](const std::string& id) { registrationService->ForgetSession(id); },
      options_.transfer);
  {
    std::lock_guard lock(refsMu_);
    transferService_ = transferService;
  }
  log("Transfer service initialized");

  server::Timing serverTiming = options_.server;
  serverTiming.connections = server::ConnectionLimits(*settings);
  auto serverService = server::NewService(ctx, registrationService, registrationHandler, transferService,
                                          fileService, *folderId, snapshot(nonceManager_), serverTiming);
  {
    std::lock_guard lock(refsMu_);
    serverService_ = serverService;
  }
  applyLockSettings(settings->Lock);
  return Ok();
}

Status App::CreatePassword(std::string_view password) {
  std::lock_guard life(lifecycleMu_);
  auto authService = snapshot(authService_);
  if (!authService) return Fail(ErrNotStarted);
  if (auto created = authService->CreatePassword(password); !created) return created;
  // The vault is new, so a database already beside it was sealed under a key
  // that no longer exists: it is moved aside instead of locking the user out.
  closeDatabase();
  if (auto setAside =
          database::SetAsideOrphanedDatabase(authutils::GetDatabasePath(), std::chrono::system_clock::now());
      !setAside) {
    log.Error("Failed to move aside the orphaned database: %s", setAside.error());
    return setAside;
  }
  if (auto initialized = initializeServices(); !initialized) {
    log.Error("Failed to initialize database during setup: %s", initialized.error());
    return initialized;
  }
  log("Database created and encrypted successfully");
  return Ok();
}

Status App::VerifyPassword(std::string_view password) {
  std::lock_guard life(lifecycleMu_);
  auto authService = snapshot(authService_);
  if (!authService) return Fail(ErrNotStarted);
  if (auto verified = authService->DecryptDatabaseKey(password); !verified) return verified;
  if (snapshot(db_)) {
    idle_.Activity();
    return Ok();
  }
  if (auto initialized = initializeServices(); !initialized) {
    log.Error("Failed to initialize database after login: %s", initialized.error());
    return initialized;
  }
  return Ok();
}

Status App::ChangePassword(std::string_view current, std::string_view next) {
  // Unlocking and locking wait for the change, and it for them.
  std::lock_guard life(lifecycleMu_);
  auto authService = snapshot(authService_);
  if (!authService) return Fail(ErrNotStarted);
  if (!snapshot(fileService_)) return Fail(ErrFileServiceNotInitialized);
  if (vaultBusy()) return Fail(ErrVaultBusy);
  if (auto changed = authService->ChangePassword(current, next); !changed) {
    log.Error("Password change failed: %s", changed.error());
    return changed;
  }
  log("Password changed");
  return Ok();
}

Status App::LockApp() {
  std::lock_guard life(lifecycleMu_);
  lockHeld();
  return Ok();
}

void App::lockHeld() {
  idle_.Disarm();
  endSharing();
  if (snapshot(db_)) {
    closeDatabase();
    log("Database connection closed for lock");
  }
  if (auto registration = snapshot(registrationService_)) registration->Lock();
  {
    std::lock_guard lock(refsMu_);
    transferService_.reset();
    serverService_.reset();
    fileService_.reset();
    defaultFolderID_ = 0;
  }
  if (auto authService = snapshot(authService_)) authService->ClearSession();
  log("Application locked successfully");
}

void App::LockItself(SelfLock reason) {
  std::lock_guard life(lifecycleMu_);
  if (!snapshot(db_)) return;
  config::LockSettings settings;
  {
    std::lock_guard lock(refsMu_);
    settings = lockSettings_;
  }
  if (reason == SelfLock::ScreenLocked && !settings.LockWithDesktop) return;
  if (reason == SelfLock::Suspend && !settings.LockBeforeSuspend) return;
  lockHeld();
  log.Warn("Locked by itself: %s", ReasonText(reason));
  if (auto ctx = snapshot(ctx_)) ctx->EmitEvent(kLockedItselfEvent, {{"reason", std::string(ReasonText(reason))}});
}

void App::applyLockSettings(const config::LockSettings& settings) {
  {
    std::lock_guard lock(refsMu_);
    lockSettings_ = settings;
  }
  idle_.Arm(settings.IdleLockMinutes * options_.idleMinute);
}

void App::checkIdle() {
  if (idle_.Expired([this] { return vaultBusy(); })) LockItself(SelfLock::Idle);
}

void App::stopIdleChecks() {
  stopIdle_.Fire();
  if (idleChecks_.joinable()) idleChecks_.join();
}

Result<config::LockSettings> App::GetLockSettings() {
  auto settings = config::ReadConfig();
  if (!settings) return Fail(settings.error());
  return settings->Lock;
}

Status App::SetLockSettings(std::int64_t idleLockMinutes, bool lockWithDesktop, bool lockBeforeSuspend) {
  const config::LockSettings settings{idleLockMinutes, lockWithDesktop, lockBeforeSuspend};
  // One writer at a time, and never across an unlock or a lock, so that
  // what the session applies is what the file holds.
  std::lock_guard life(lifecycleMu_);
  if (auto written = config::WriteLockSettings(settings); !written) return written;
  if (snapshot(db_)) applyLockSettings(settings);
  return Ok();
}

Status App::ReportActivity() {
  idle_.Activity();
  return Ok();
}

// The server's connection threads, and the blob workers of an upload in
// flight, use the transfer service, the store and the database: they must
// all have ended before any of those goes away.
void App::endSharing() {
  // Nothing waits on the user any more: a batch or a registration waiting
  // for a decision is answered now, rather than holding its connection (and
  // the server's stop) until its own wait runs out; nothing new is admitted.
  if (auto transfer = snapshot(transferService_)) transfer->Lock();
  if (auto handler = snapshot(registrationHandler_)) handler->RejectAllRegistrations();
  // Returns once every connection thread has been joined; an upload still
  // in flight after the grace is cut off and fails.
  if (auto server = snapshot(serverService_); server && server->IsRunning()) {
    if (auto stopped = server->Stop(snapshot(ctx_)); !stopped) {
      log.Error("Failed to stop server: %s", stopped.error());
    }
  }
}

bool App::IsFirstTimeSetup() {
  auto authService = snapshot(authService_);
  return authService && authService->IsFirstTimeSetup();
}

bool App::IsDevelopment() { return false; }

Result<std::int64_t> App::GetDefaultPort() {
  auto settings = config::ReadConfig();
  if (!settings) return Fail(settings.error());
  return settings->Port;
}

Result<std::vector<std::string>> App::GetLocalIPs() { return network::GetLocalIPs(); }

Status App::StartServer(int port) {
  auto server = snapshot(serverService_);
  if (!server) return Fail(ErrServerNotInitialized);
  return server->Start(port);
}

Status App::StopServer() {
  auto server = snapshot(serverService_);
  if (!server) return Ok();
  return server->Stop(snapshot(ctx_));
}

bool App::IsServerRunning() {
  auto server = snapshot(serverService_);
  return server && server->IsRunning();
}

std::string App::GetServerPIN() {
  auto server = snapshot(serverService_);
  if (!server || !server->IsRunning()) return {};
  return server->GetPIN();
}

int App::ListeningPort() {
  auto server = snapshot(serverService_);
  return server ? server->ListeningPort() : 0;
}

Status App::RenewPin() {
  auto registration = snapshot(registrationService_);
  if (!registration) return Fail(ErrRegistrationHandlerNotInitialized);
  auto renewed = registration->RenewPin();
  if (!renewed) return Fail(renewed.error());
  return Ok();
}

Status App::ConfirmRegistration() {
  auto handler = snapshot(registrationHandler_);
  if (!handler) return Fail(ErrRegistrationHandlerNotInitialized);
  return handler->ConfirmRegistration();
}

Status App::RejectRegistration() {
  auto handler = snapshot(registrationHandler_);
  if (!handler) return Fail(ErrRegistrationHandlerNotInitialized);
  return handler->RejectRegistration();
}

Result<std::vector<filestore::FolderInfo>> App::GetStoredFolders() {
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->GetStoredFolders();
}

Result<filestore::FilesInFolderResponse> App::GetFilesInFolder(std::int64_t folderId) {
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->GetFilesInFolder(folderId);
}

Result<std::vector<std::string>> App::ExportFiles(const std::vector<std::int64_t>& fileIds) {
  auto working = activity_.Enter();
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->ExportFiles(fileIds);
}

Result<std::vector<std::string>> App::ExportZipFolders(const std::vector<std::int64_t>& folderIds,
                                                       const std::vector<std::int64_t>& fileIds) {
  auto working = activity_.Enter();
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->ExportZipFolders(folderIds, fileIds);
}

Status App::DeleteFiles(const std::vector<std::int64_t>& fileIds) {
  auto working = activity_.Enter();
  auto files = snapshot(fileService_);
  if (!files) {
    log.Warn("file service not initialized");
    return Fail(ErrFileServiceNotInitialized);
  }
  auto deleted = files->DeleteFiles(fileIds);
  if (!deleted) {
    log.Error("DeleteFiles failed: %v", deleted.error());
  } else {
    log("DeleteFiles completed successfully");
  }
  return deleted;
}

Status App::DeleteFolders(const std::vector<std::int64_t>& folderIds) {
  auto working = activity_.Enter();
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->DeleteFolders(folderIds);
}

Result<std::shared_ptr<filestore::FileContent>> App::OpenFileContent(std::int64_t fileId) {
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->OpenContent(fileId);
}

Status App::AcceptTransfer(const std::string& sessionId) {
  auto transfer = snapshot(transferService_);
  if (!transfer) return Fail(ErrTransferServiceNotInitialized);
  return transfer->AcceptTransfer(sessionId);
}

Status App::RejectTransfer(const std::string& sessionId) {
  auto transfer = snapshot(transferService_);
  if (!transfer) return Fail(ErrTransferServiceNotInitialized);
  return transfer->RejectTransfer(sessionId);
}

Status App::StopTransfer(const std::string& sessionId) {
  auto transfer = snapshot(transferService_);
  if (!transfer) return Fail(ErrTransferServiceNotInitialized);
  (void)transfer->StopTransfer(sessionId);
  return Ok();
}

void App::closeDatabase() {
  std::shared_ptr<database::DB> db;
  {
    std::lock_guard lock(refsMu_);
    db = std::move(db_);
  }
  // Waits for a statement or transaction still running on it.
  if (db) (void)db->Close();
}

bool App::vaultBusy() const {
  if (activity_.Busy()) return true;
  auto transfer = snapshot(transferService_);
  return transfer && transfer->HasOngoingBatch();
}

void App::Shutdown() {
  // First, so that no idle lock runs beside the last one.
  stopIdleChecks();
  (void)LockApp();
}

}  // namespace nivra::app
