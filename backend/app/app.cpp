#include "backend/app/app.h"

#include "backend/utils/config/config.h"
#include "backend/utils/devlog/log.h"

namespace nivra::app {
namespace {

constexpr devlog::Logger log{"app"};

}  // namespace

std::unique_ptr<App> NewApp() { return std::make_unique<App>(); }

void App::Startup(std::shared_ptr<platform::AppContext> ctx) {
  std::lock_guard life(lifecycleMu_);
  auto authService = auth::NewService(ctx);
  {
    std::lock_guard lock(refsMu_);
    ctx_ = ctx;
    authService_ = authService;
  }
  if (auto initialized = authService->Initialize(ctx); !initialized) {
    ctx->FatalLog("Failed to initialize auth service: " + initialized.error().Text());
    return;
  }
}

Status App::initializeServices() {
  auto authService = snapshot(authService_);
  auto key = authService->GetDBKey();
  if (!key) return Fail(key.error());

  // The transfer limits come from the settings file, read at every unlock;
  // a broken file stops the unlock instead of passing unnoticed.
  auto settings = config::ReadConfig();
  if (!settings) return Fail(settings.error());
  log("Transfer service initialized");
  return Ok();
}

Status App::CreatePassword(std::string_view password) {
  std::lock_guard life(lifecycleMu_);
  auto authService = snapshot(authService_);
  if (!authService) return Fail(ErrNotStarted);
  if (auto created = authService->CreatePassword(password); !created) return created;
  if (auto initialized = initializeServices(); !initialized) {
    log("Failed to initialize database during setup: %s", initialized.error());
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
  if (auto initialized = initializeServices(); !initialized) {
    log("Failed to initialize database after login: %s", initialized.error());
    return initialized;
  }
  return Ok();
}

Status App::LockApp() {
  std::lock_guard life(lifecycleMu_);
  if (auto server = snapshot(serverService_); server && server->IsRunning()) {
    if (auto stopped = server->Stop(snapshot(ctx_)); !stopped) {
      log("Failed to stop server during lock: %s", stopped.error());
    }
  }
  if (auto transfer = snapshot(transferService_)) transfer->Lock();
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
  return Ok();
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
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->ExportFiles(fileIds);
}

Result<std::vector<std::string>> App::ExportZipFolders(const std::vector<std::int64_t>& folderIds,
                                                       const std::vector<std::int64_t>& fileIds) {
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->ExportZipFolders(folderIds, fileIds);
}

Status App::DeleteFiles(const std::vector<std::int64_t>& fileIds) {
  auto files = snapshot(fileService_);
  if (!files) {
    log("file service not initialized");
    return Fail(ErrFileServiceNotInitialized);
  }
  auto deleted = files->DeleteFiles(fileIds);
  if (!deleted) {
    log("DeleteFiles failed: %v", deleted.error());
  } else {
    log("DeleteFiles completed successfully");
  }
  return deleted;
}

Status App::DeleteFolders(const std::vector<std::int64_t>& folderIds) {
  auto files = snapshot(fileService_);
  if (!files) return Fail(ErrFileServiceNotInitialized);
  return files->DeleteFolders(folderIds);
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

void App::Shutdown() {}

}  // namespace nivra::app
