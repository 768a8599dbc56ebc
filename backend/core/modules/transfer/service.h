// Batches of files from a registered peer. The peer announces a batch, the
// user accepts or rejects it; on acceptance every file gets a transmission id
// and is uploaded, checked and stored in a folder named after the batch. The
// batch ends when every file is stored or failed, or when the peer or the
// user closes it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "backend/core/database/database.h"
#include "backend/core/modules/config/config.h"
#include "backend/core/modules/filestore/service.h"
#include "backend/core/modules/transfer/models.h"
#include "backend/platform/clock/clock.h"
#include "backend/platform/context/app_context.h"
#include "backend/platform/httpserver/https_server.h"
#include "backend/platform/nonces/nonce_manager.h"

namespace nivra::transfer {

inline const Error ErrInvalidSession{"invalid session"};
inline const Error ErrTransferNotFound{"transfer not found"};
inline const Error ErrInvalidTransmission{"invalid transmission"};
inline const Error ErrTransferCompleted{"transfer already completed"};
inline const Error ErrContentTooLarge{"content too large"};
inline const Error ErrTransferRejected{"transfer rejected"};
inline const Error ErrPrepareUpload{"error during prepare upload"};
inline const Error ErrAcceptTransfer{"error accepting transfer"};
inline const Error ErrRejectTransfer{"error rejecting transfer"};
inline const Error ErrCreateFolder{"failed to create transfer folder"};
inline const Error ErrStoreFile{"failed to store file"};
// A file id that another session's batch holds, waiting or accepted.
inline const Error ErrFileIdInUse{"file id in use"};
inline const Error ErrInvalidFileSize{"invalid file size"};

struct Timing {
  // How long an announced batch waits for the user.
  std::chrono::steady_clock::duration decisionWait = std::chrono::minutes(5);
  // How long an accepted batch lives at most.
  std::chrono::steady_clock::duration batchLifetime = std::chrono::hours(10);
  // How long a batch waits for its next upload; every upload renews it.
  std::chrono::steady_clock::duration uploadWindow = std::chrono::minutes(45);
  std::shared_ptr<const platform::Clock> clock = platform::SystemClock();
};

// One accepted file.
struct Transfer {
  std::string TransmissionID;
  std::string SessionID;
  FileInfo File;
  std::string Status;  // "pending", "completed" or "failed"
};

class Service {
 public:
  virtual ~Service() = default;
  virtual Result<PrepareUploadResponse> PrepareUpload(const PrepareUploadRequest& request) = 0;
  virtual Status AcceptTransfer(const std::string& sessionId) = 0;
  virtual Status RejectTransfer(const std::string& sessionId) = 0;
  virtual Status StopTransfer(const std::string& sessionId) = 0;
  virtual Result<Transfer> GetTransfer(const std::string& fileId) = 0;
  virtual Status PreUploadValidation(const std::string& sessionId, const std::string& transmissionId,
                                     const std::string& fileId) = 0;
  virtual Status HandleUpload(const std::string& sessionId, const std::string& transmissionId,
                              const std::string& fileId, Reader& body, const std::string& fileName,
                              const std::string& fileType, std::int64_t defaultFolderId) = 0;
  virtual Status CloseConnection(const std::string& sessionId) = 0;
  virtual std::int64_t GetMaxFileSizeLimit() = 0;
  virtual std::int64_t GetMaxFileCountLimit() = 0;
  // Whether an upload names a file of an accepted batch that still waits for
  // its bytes, under the transmission id the batch gave it.
  virtual bool IsPendingUpload(const std::string& sessionId, const std::string& transmissionId,
                               const std::string& fileId) = 0;
  // Ends every announcement still waiting for the user, as if its wait had
  // run out; batches and sessions stay. For a server that stops.
  virtual void EndAnnouncements() = 0;
  // Ends every batch and every waiting announcement.
  virtual void Lock() = 0;
  // A batch the user accepted has not ended yet: files may still arrive.
  virtual bool HasOngoingBatch() = 0;
};

using SessionIsValidFunc = std::function<bool(const std::string&)>;
using ForgetSessionFunc = std::function<void(const std::string&)>;
// Bytes free for us on the file system that holds the vault.
using FreeSpaceFunc = std::function<Result<std::uint64_t>()>;
// The name the peer of a session gave itself at registration; empty when it
// gave none.
using SessionNameFunc = std::function<std::string(const std::string&)>;

// What a batch leaves free on the vault's file system at least, for the
// database, its write-ahead log and its journal, which grow with every
// stored file, and for the rest of the desktop.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{64} << 20;

// `settings` are those read from the settings file at this unlock. Without
// `freeSpace` the vault's file system is asked; without `sessionName` no
// batch names its sender.
std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx,
                                    std::shared_ptr<filestore::Service> fileService,
                                    std::shared_ptr<database::DB> db, config::Config settings,
                                    SessionIsValidFunc sessionIsValid, ForgetSessionFunc forgetSession,
                                    Timing timing = {}, FreeSpaceFunc freeSpace = nullptr,
                                    SessionNameFunc sessionName = nullptr);

// The three endpoints; one per server start.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual platform::http::Response HandlePrepare(platform::http::Request& request) = 0;
  virtual platform::http::Response HandleUpload(platform::http::Request& request) = 0;
  virtual platform::http::Response HandleCloseConnection(platform::http::Request& request) = 0;
};

std::shared_ptr<Handler> NewHandler(std::shared_ptr<nonces::NonceManager> nonceManager,
                                    std::shared_ptr<Service> service,
                                    std::shared_ptr<filestore::Service> fileService, std::int64_t defaultFolder);

}  // namespace nivra::transfer
