/*
 * Carries a batch of files from announcement to stored files, keeping its state in memory in three
 * maps under one mutex. PrepareUpload registers the announcement, emits an event and blocks its
 * thread; AcceptTransfer or RejectTransfer, called on another thread, wakes it through a one-slot
 * queue. Accepting creates the folder and the file records first, so the transmission ids handed
 * back are already valid when the peer uses them. HandleUpload then claims a file under the mutex,
 * stores the body without it, and takes it again to record the outcome. Batches past their
 * lifetime are dropped when a later call looks at the records.
 */
#include "backend/core/modules/transfer/service.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "backend/base/devlog/log.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/transfer/progress.h"
#include "backend/platform/fs/free_space.h"
#include "backend/platform/random/uuid.h"
#include "backend/platform/sync/one_slot_queue.h"
#include "backend/platform/sync/stop_signal.h"

namespace nivra::transfer {
namespace {

constexpr devlog::Logger log{"transfer"};

// An announcement whose PrepareUpload call has not returned yet. It is shared because the waiting
// thread, the answering thread and the map each hold it, and Lock() may drop the map's reference
// while the others still use theirs.
struct PendingTransfer {
  std::string SessionID;
  std::string Title;
  std::vector<FileInfo> Files;
  platform::OneSlotQueue<PrepareUploadResponse> ResponseChan;
  platform::OneSlotQueue<Error> ErrorChan;
  // Fired when this session's batch is ended while it waits.
  platform::StopSignal ended;
  std::chrono::system_clock::time_point CreatedAt = std::chrono::system_clock::now();
};

// An accepted batch. The map is keyed by session id, so a session has one at most, and a newly
// accepted batch replaces the older entry.
struct TransferSession {
  std::string SessionID;
  std::int64_t FolderID = 0;
  std::string Title;
  // Only the ids; the records are in transfers_, where ending the batch looks them up.
  std::vector<std::string> FileIDs;
  // Transmission ids whose upload has begun. An id is added before the body is read and is not
  // taken out when storing fails, so it serves for one attempt.
  std::set<std::string> SeenTransmissions;
  // Latest start of the next upload. HandleUpload alone tests and renews it;
  // forgetEndedBatchesLocked goes by LifetimeEndsAt.
  platform::Clock::TimePoint ExpiresAt;
  // However busy the batch, it ends here. This is checked where batches are
  // looked at, not waited for on a thread per batch: that thread could be
  // refused, and the end has no effect that anyone sees before the next look.
  platform::Clock::TimePoint LifetimeEndsAt;
  // Shared with the batch's uploads, which count into it without the lock.
  std::shared_ptr<BatchProgress> Progress;
};

// Payload of the receiving, received and failed events. Name and size are the announced ones, not
// those passed with the upload.
nlohmann::json FileEvent(const std::string& sessionId, const std::string& fileId, const Transfer& transfer) {
  return {{"sessionId", sessionId},
          {"fileId", fileId},
          {"fileName", transfer.File.FileName},
          {"fileSize", transfer.File.Size}};
}

// Methods ending in Locked expect the caller to hold mu_. The session callbacks sessionIsValid_
// and forgetSession_, and freeSpace_ too, run while it is held; since std::mutex is not recursive,
// they must not call back into this service.
class service final : public Service {
 public:
  service(std::shared_ptr<platform::AppContext> ctx, std::shared_ptr<filestore::Service> fileService,
          std::shared_ptr<database::DB> db, config::Config settings, SessionIsValidFunc sessionIsValid,
          ForgetSessionFunc forgetSession, Timing timing, FreeSpaceFunc freeSpace, SessionNameFunc sessionName)
      : config_(settings),
        ctx_(std::move(ctx)),
        fileService_(std::move(fileService)),
        db_(std::move(db)),
        sessionIsValid_(std::move(sessionIsValid)),
        forgetSession_(std::move(forgetSession)),
        timing_(std::move(timing)),
        freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpaceFunc([] {
          // Asks about the directory that contains the vault path, not the vault path itself.
          return platform::AvailableBytes(authutils::GetNVaultPath().parent_path());
        })),
        sessionName_(std::move(sessionName)) {}

  ~service() override { Lock(); }

  // Blocks until the user answers, the announcement is ended or decisionWait runs out. The wait
  // happens without mu_, because accepting and rejecting need it to find the entry.
  Result<PrepareUploadResponse> PrepareUpload(const PrepareUploadRequest& request) override {
    auto pending = std::make_shared<PendingTransfer>();
    pending->SessionID = request.SessionID;
    pending->Title = request.Title;
    pending->Files = request.Files;
    std::int64_t totalSize = 0;
    std::optional<std::uint64_t> freeBytes;
    {
      // The checks and the insertion share one hold of the mutex. Were it released between them,
      // two sessions could both find the same file id free, or Lock() could clear the maps just
      // before the entry goes in.
      std::lock_guard lock(mu_);
      if (pendingTransfers_.contains(request.SessionID)) return Fail(ErrPrepareUpload);
      if (!sessionIsValid_(request.SessionID)) return Fail(ErrInvalidSession);
      // The limit is inclusive: with a MaxFileCount of 100, 100 files pass and 101 are refused.
      if (static_cast<std::int64_t>(request.Files.size()) > config_.MaxFileCount) return Fail(ErrContentTooLarge);
      auto total = announcedTotal(request.Files);
      if (!total) return Fail(total.error());
      totalSize = *total;
      if (auto free = fileIdsFreeLocked(request); !free) return Fail(free.error());
      // Leaves freeBytes empty when the space cannot be read; the event then carries null instead
      // of a number.
      if (auto room = roomForLocked(totalSize, freeBytes); !room) return Fail(room.error());
      if (locked_) return Fail(ErrPrepareUpload);
      pendingTransfers_[request.SessionID] = pending;
    }
    nlohmann::json files = nlohmann::json::array();
    for (const FileInfo& file : request.Files) files.push_back(ToJson(file));
    // Emitted after the entry is in the map, so that an answer given at once finds it.
    ctx_->EmitEvent("prepare-upload-request", {{"sessionId", request.SessionID},
                                               {"title", request.Title},
                                               {"files", files},
                                               {"totalFiles", request.Files.size()},
                                               {"transferredFiles", 0},
                                               {"totalSize", totalSize},
                                               {"sender", sessionName_ ? sessionName_(request.SessionID) : ""},
                                               {"freeSpace", freeBytes ? nlohmann::json(*freeBytes) : nullptr}});

    // The position in this list is the index tested below: 0 is ended, 1 rejected, 2 accepted. An
    // empty result means the time ran out. Reordering the list means changing those tests.
    auto ready = platform::WaitAny({&pending->ended, &pending->ErrorChan, &pending->ResponseChan},
                                   timing_.decisionWait);
    {
      std::lock_guard lock(mu_);
      auto it = pendingTransfers_.find(request.SessionID);
      // Removed whatever the outcome, so that the session can announce again. Lock() may have
      // cleared the map already, and the pointer comparison limits the removal to this call's own
      // entry.
      if (it != pendingTransfers_.end() && it->second == pending) pendingTransfers_.erase(it);
    }
    if (!ready || *ready == 0) return Fail(ErrPrepareUpload);
    if (*ready == 1) return Fail(ErrTransferRejected);
    // Index 2 means that the response has been put, and nothing else takes from this queue.
    return *pending->ResponseChan.TryTake();
  }

  // The folder is created before mu_ is taken, so database work does not hold up other calls. The
  // waiting PrepareUpload is woken last.
  Status AcceptTransfer(const std::string& sessionId) override {
    std::shared_ptr<PendingTransfer> pending = FindPending(sessionId);
    if (!pending) return Fail(ErrAcceptTransfer);
    auto folderId = createTransferFolder(pending->Title);
    if (!folderId) return Fail(ErrAcceptTransfer);

    PrepareUploadResponse response;
    auto batch = std::make_shared<TransferSession>();
    batch->SessionID = sessionId;
    batch->FolderID = *folderId;
    batch->Title = pending->Title;
    std::int64_t total = 0;
    for (const FileInfo& file : pending->Files) total += file.Size;  // bounded when announced
    batch->Progress = std::make_shared<BatchProgress>(total, timing_.clock);
    {
      std::lock_guard lock(mu_);
      // Lock() may have run since FindPending; records added now would refill a service that has
      // just been emptied.
      if (locked_) return Fail(ErrAcceptTransfer);
      forgetEndedBatchesLocked();
      // A pass of its own, before anything is written: an id held by another session refuses the
      // batch while transfers_ is still unchanged.
      for (const FileInfo& file : pending->Files) {
        auto held = transfers_.find(file.ID);
        if (held != transfers_.end() && held->second.SessionID != sessionId) return Fail(ErrAcceptTransfer);
      }
      for (const FileInfo& file : pending->Files) {
        auto transmissionId = platform::NewUUID();
        if (!transmissionId) return Fail(ErrAcceptTransfer);
        // Replaces a record that this session holds from an earlier batch. The new transmission id
        // makes the old one invalid, and an older upload still running can no longer change the
        // status.
        transfers_[file.ID] = Transfer{*transmissionId, sessionId, file, "pending"};
        batch->FileIDs.push_back(file.ID);
        response.Files.push_back({file.ID, *transmissionId});
      }
      const platform::Clock::TimePoint now = timing_.clock->Now();
      // With the default timing, a batch accepted at 10:00 must see its first upload start by
      // 10:45 and ends at 20:00, however often the window is renewed.
      batch->ExpiresAt = now + timing_.uploadWindow;
      batch->LifetimeEndsAt = now + timing_.batchLifetime;
      batches_[sessionId] = batch;
    }
    // Only now, with the batch registered: the peer may upload as soon as PrepareUpload returns,
    // and validation must find the records.
    if (!pending->ResponseChan.TryPut(std::move(response))) return Fail(ErrAcceptTransfer);
    log("accepted a batch of %d files, %d bytes, into folder %d", pending->Files.size(), total, *folderId);
    return Ok();
  }

  // The queued value itself is not read: PrepareUpload sees which queue is ready, returns
  // ErrTransferRejected and removes the entry.
  Status RejectTransfer(const std::string& sessionId) override {
    std::shared_ptr<PendingTransfer> pending = FindPending(sessionId);
    if (!pending || !pending->ErrorChan.TryPut(ErrRejectTransfer)) return Fail(ErrRejectTransfer);
    log("rejected a batch of %d files", pending->Files.size());
    return Ok();
  }

  // Succeeds also when the session has no batch. An upload already being stored is not
  // interrupted; it finds its record gone when it finishes.
  Status StopTransfer(const std::string& sessionId) override {
    std::lock_guard lock(mu_);
    endTransferLocked(sessionId);
    return Ok();
  }

  Result<Transfer> GetTransfer(const std::string& fileId) override {
    std::lock_guard lock(mu_);
    forgetEndedBatchesLocked();
    auto it = transfers_.find(fileId);
    if (it == transfers_.end()) return Fail(ErrTransferNotFound);
    return it->second;
  }

  Status PreUploadValidation(const std::string& sessionId, const std::string& transmissionId,
                             const std::string& fileId) override {
    std::lock_guard lock(mu_);
    return preUploadValidationLocked(sessionId, transmissionId, fileId);
  }

  // Errors found before storing return without an event. Once file-receiving is emitted, either
  // file-received or file-receive-failed follows when StoreFile returns.
  Status HandleUpload(const std::string& sessionId, const std::string& transmissionId, const std::string& fileId,
                      Reader& body, const std::string& fileName, const std::string& fileType,
                      std::int64_t defaultFolderId) override {
    Transfer transfer;
    std::int64_t folderId = defaultFolderId;
    std::shared_ptr<BatchProgress> progress;
    {
      std::lock_guard lock(mu_);
      if (auto valid = preUploadValidationLocked(sessionId, transmissionId, fileId); !valid) return valid;
      // A copy, because the record may be erased while the body is being stored without the mutex.
      transfer = transfers_[fileId];
      // With no batch record the file goes to defaultFolderId, without progress events or a window
      // check.
      if (auto it = batches_.find(sessionId); it != batches_.end()) {
        TransferSession& batch = *it->second;
        // Claims the id while the mutex is held: of two simultaneous uploads with the same id, the
        // second insert returns false and is refused.
        if (!batch.SeenTransmissions.insert(transmissionId).second) return Fail(ErrInvalidTransmission);
        platform::Clock::TimePoint now = timing_.clock->Now();
        // An upload exactly at the limit still counts. With a 45-minute window renewed at 10:00, a
        // start at 10:45 passes and moves the limit to 11:30; one after 10:45 ends the batch.
        if (now > batch.ExpiresAt) {
          // This erases the batch from the map and may destroy it, so the reference `batch` must
          // not be used afterwards.
          forgetTransferLocked(fileId, sessionId);
          forgetSession_(sessionId);
          return Fail(ErrInvalidSession);
        }
        batch.ExpiresAt = now + timing_.uploadWindow;
        folderId = batch.FolderID;
        // Sharing the counter keeps it alive for the reader even if the batch is ended during the
        // upload.
        progress = batch.Progress;
      }
    }
    ctx_->EmitEvent("file-receiving", FileEvent(sessionId, fileId, transfer));

    const ProgressSink report = [&](const ProgressReport& now) {
      ctx_->EmitEvent("file-progress", {{"sessionId", sessionId},
                                        {"fileId", now.fileId},
                                        {"bytes", now.bytes},
                                        {"batchBytes", now.batchBytes},
                                        {"batchTotal", now.batchTotal}});
    };
    // The reader keeps references to body, the counter, fileId and report, so all of them must
    // outlive it; report is therefore declared first.
    std::optional<ProgressReader> counted;
    if (progress) counted.emplace(body, *progress, fileId, report);
    Reader& source = counted ? static_cast<Reader&>(*counted) : body;
    // Size and hash are those announced with the batch, so the body is held to what the user
    // accepted; name and type come from the upload.
    auto stored = fileService_->StoreFile(folderId, transfer.File.Size, transfer.File.SHA256, fileName, fileType,
                                          source);
    if (!stored) {
      ctx_->EmitEvent("file-receive-failed", FileEvent(sessionId, fileId, transfer));
    } else {
      log("stored an upload as file %d", stored->ID);
    }
    {
      std::lock_guard lock(mu_);
      // A batch ended meanwhile keeps its records gone.
      if (auto it = transfers_.find(fileId); it != transfers_.end() && it->second.TransmissionID == transmissionId) {
        // Either value takes the file out of "pending", so a failed file does not hold the batch
        // open.
        it->second.Status = stored ? "completed" : "failed";
      }
      endTransferIfDoneLocked(sessionId);
    }
    if (!stored) {
      // A body over the server's limit arrives as the cause inside the store's error, hence the
      // unwrapping; an error without a cause gives null. Failures other than this and a hash
      // mismatch are reported as ErrStoreFile.
      const Error* cause = stored.error().Unwrap();
      if (cause != nullptr && *cause == platform::http::ErrBodyTooLarge) return Fail(ErrContentTooLarge);
      if (stored.error() == filestore::ErrHashMismatch) return Fail(stored.error());
      return Fail(ErrStoreFile);
    }
    ctx_->EmitEvent("file-received", FileEvent(sessionId, fileId, transfer));
    return Ok();
  }

  Status CloseConnection(const std::string& sessionId) override {
    std::lock_guard lock(mu_);
    forgetEndedBatchesLocked();
    if (!sessionIsValid_(sessionId)) return Fail(ErrInvalidSession);
    // Read before endTransferLocked removes the batch, and after overdue batches are dropped, so
    // that the event does not call one of those ongoing.
    bool ongoing = batches_.contains(sessionId);
    ctx_->EmitEvent("close-connection", {{"sessionId", sessionId}, {"transferOngoing", ongoing}});
    endTransferLocked(sessionId);
    return Ok();
  }

  std::int64_t GetMaxFileSizeLimit() override { return config_.MaxFileSizeBytes; }
  std::int64_t GetMaxFileCountLimit() override { return config_.MaxFileCount; }

  // Claims nothing: a true answer can be outdated by the time HandleUpload runs, which checks
  // again. It turns false once an upload with this id has begun.
  bool IsPendingUpload(const std::string& sessionId, const std::string& transmissionId,
                       const std::string& fileId) override {
    std::lock_guard lock(mu_);
    forgetEndedBatchesLocked();
    auto it = transfers_.find(fileId);
    if (it == transfers_.end() || it->second.SessionID != sessionId || it->second.TransmissionID != transmissionId ||
        it->second.Status != "pending") {
      return false;
    }
    auto batch = batches_.find(sessionId);
    return batch != batches_.end() && !batch->second->SeenTransmissions.contains(transmissionId) &&
           sessionIsValid_(sessionId);
  }

  void EndAnnouncements() override {
    std::lock_guard lock(mu_);
    // The entries stay in the map; each PrepareUpload removes its own after waking, once it gets
    // the mutex.
    for (auto& [id, pending] : pendingTransfers_) pending->ended.Fire();
  }

  bool HasOngoingBatch() override {
    std::lock_guard lock(mu_);
    forgetEndedBatchesLocked();
    return !batches_.empty();
  }

  // Fires before clearing, since the map is the way to reach the waiting calls. Nothing sets
  // locked_ back, so this object accepts no batch afterwards. Sessions are not forgotten here, and
  // a running upload still finishes storing.
  void Lock() override {
    std::lock_guard lock(mu_);
    for (auto& [id, pending] : pendingTransfers_) pending->ended.Fire();
    pendingTransfers_.clear();
    batches_.clear();
    transfers_.clear();
    locked_ = true;
  }

 private:
  std::shared_ptr<PendingTransfer> FindPending(const std::string& sessionId) {
    std::lock_guard lock(mu_);
    auto it = pendingTransfers_.find(sessionId);
    return it == pendingTransfers_.end() ? nullptr : it->second;
  }

  // Inserts a folder without a parent and returns its row id, which is read before the commit
  // while the insert is the transaction's latest. The title is a bound parameter, so quotes in it
  // remain plain text.
  Result<std::int64_t> createTransferFolder(const std::string& title) {
    auto tx = db_->Begin();
    if (!tx) {
      log.Error("failed to begin transaction: %v", tx.error());
      return Fail(ErrCreateFolder);
    }
    if (auto inserted = tx->Exec(
            "INSERT INTO folders (name, parent_id, created_at, updated_at) VALUES (?, NULL, datetime('now'), "
            "datetime('now'))",
            {title});
        !inserted) {
      log.Error("failed to insert folder: %v", inserted.error());
      return Fail(ErrCreateFolder);
    }
    std::int64_t id = tx->LastInsertRowId();
    if (auto committed = tx->Commit(); !committed) {
      log.Error("failed to commit folder: %v", committed.error());
      return Fail(ErrCreateFolder);
    }
    return id;
  }

  // The order decides the error: a finished file answers ErrTransferCompleted even to a wrong
  // transmission id. A failed file passes here; its used id is refused by SeenTransmissions in
  // HandleUpload.
  Status preUploadValidationLocked(const std::string& sessionId, const std::string& transmissionId,
                                   const std::string& fileId) {
    forgetEndedBatchesLocked();
    if (!sessionIsValid_(sessionId)) return Fail(ErrInvalidSession);
    auto it = transfers_.find(fileId);
    if (it == transfers_.end()) return Fail(ErrTransferNotFound);
    if (it->second.SessionID != sessionId) return Fail(ErrInvalidSession);
    if (it->second.Status == "completed") return Fail(ErrTransferCompleted);
    if (it->second.TransmissionID != transmissionId) return Fail(ErrInvalidTransmission);
    return Ok();
  }

  // The sum of the announced sizes. A size is positive and within the
  // limit; the sum cannot pass the range of int64, whatever the limits.
  Result<std::int64_t> announcedTotal(const std::vector<FileInfo>& files) const {
    std::int64_t total = 0;
    for (const FileInfo& file : files) {
      // Zero passes: an empty file is allowed and adds nothing to the sum.
      if (file.Size < 0) return Fail(ErrInvalidFileSize);
      if (file.Size > config_.MaxFileSizeBytes) return Fail(ErrContentTooLarge);
      if (__builtin_add_overflow(total, file.Size, &total)) return Fail(ErrContentTooLarge);
    }
    return total;
  }

  // A file id belongs to the session that announced it while its batch waits
  // or runs; another session announcing it is refused, so that no session
  // can take over, end or change another one's files.
  Status fileIdsFreeLocked(const PrepareUploadRequest& request) const {
    // The views point into the request's strings, which outlive this set.
    std::unordered_set<std::string_view> ids;
    for (const FileInfo& file : request.Files) {
      auto held = transfers_.find(file.ID);
      // Ids this session already holds are let through; accepting the new batch replaces their
      // records.
      if (held != transfers_.end() && held->second.SessionID != request.SessionID) return Fail(ErrFileIdInUse);
      ids.insert(file.ID);
    }
    for (const auto& [session, pending] : pendingTransfers_) {
      for (const FileInfo& file : pending->Files) {
        // No session comparison is needed: PrepareUpload has already refused a session that has an
        // announcement waiting.
        if (ids.contains(file.ID)) return Fail(ErrFileIdInUse);
      }
    }
    return Ok();
  }

  // Whether the vault's file system holds the batch besides what accepted
  // batches are still to send, and the margin. When the free space cannot
  // be read the batch goes ahead; storing then fails on its own.
  // `freeBytes` gets what was read, for the user to see before accepting.
  Status roomForLocked(std::int64_t totalSize, std::optional<std::uint64_t>& freeBytes) const {
    auto available = freeSpace_();
    if (!available) {
      log.Error("cannot read the free space of the vault's file system: %v", available.error());
      return Ok();
    }
    freeBytes = *available;
    auto needed = static_cast<std::uint64_t>(totalSize);
    for (const auto& [id, transfer] : transfers_) {
      // A file being received is still "pending", so it counts with its whole size until it is
      // stored or has failed.
      if (transfer.Status != "pending") continue;
      if (__builtin_add_overflow(needed, static_cast<std::uint64_t>(std::max<std::int64_t>(transfer.File.Size, 0)),
                                 &needed)) {
        return Fail(ErrContentTooLarge);
      }
    }
    // The first test keeps the unsigned subtraction from wrapping around. The margin is 64 MiB:
    // with 100 MiB free, a need of 36 MiB passes and one byte more is refused.
    if (*available < kFreeSpaceMargin || needed > *available - kFreeSpaceMargin) return Fail(ErrContentTooLarge);
    return Ok();
  }

  // Removes a file's record, when `sessionId` holds it, and the record of
  // its batch.
  bool forgetTransferLocked(const std::string& fileId, const std::string& sessionId) {
    auto it = transfers_.find(fileId);
    if (it == transfers_.end() || it->second.SessionID != sessionId) return false;
    // The batch goes first because its key is read through `it`, which erasing the file
    // invalidates. Records of the batch's other files stay.
    if (auto batch = batches_.find(it->second.SessionID); batch != batches_.end()) batches_.erase(batch);
    transfers_.erase(it);
    return true;
  }

  // Ends one session's batch: its files, its registration, its waiting
  // announcement and its expiry, and nobody else's.
  void endTransferLocked(const std::string& sessionId) {
    if (auto it = batches_.find(sessionId); it != batches_.end()) {
      std::shared_ptr<TransferSession> batch = it->second;
      for (const std::string& fileId : batch->FileIDs) {
        auto file = transfers_.find(fileId);
        if (file != transfers_.end() && file->second.SessionID == sessionId) transfers_.erase(file);
      }
      batches_.erase(sessionId);
    }
    // Done even without a batch, so stopping or closing also ends the registration of a session
    // that is only waiting or idle.
    forgetSession_(sessionId);
    if (auto pending = pendingTransfers_.find(sessionId); pending != pendingTransfers_.end()) {
      // Only fired, not erased: the waiting PrepareUpload wakes and removes the entry itself.
      pending->second->ended.Fire();
    }
  }

  // Ends the batch once none of its files is pending. Of three files, two completed and one
  // pending keep it open; when the third fails, it ends. A record that is gone or belongs to
  // another session does not hold it open.
  void endTransferIfDoneLocked(const std::string& sessionId) {
    auto it = batches_.find(sessionId);
    if (it == batches_.end()) return;
    for (const std::string& fileId : it->second->FileIDs) {
      auto file = transfers_.find(fileId);
      if (file != transfers_.end() && file->second.SessionID == sessionId && file->second.Status == "pending") return;
    }
    endTransferLocked(sessionId);
  }

  // Batches past their lifetime: their files and their sessions are
  // forgotten. Batches are few (one per session), so each look scans them all.
  void forgetEndedBatchesLocked() {
    const platform::Clock::TimePoint now = timing_.clock->Now();
    // Collected first, because erasing from batches_ inside the loop over it would invalidate the
    // iterator. The shared pointers also keep the ids readable after the erase.
    std::vector<std::shared_ptr<TransferSession>> ended;
    for (const auto& [sessionId, batch] : batches_) {
      if (now >= batch->LifetimeEndsAt) ended.push_back(batch);
    }
    for (const auto& batch : ended) {
      for (const std::string& fileId : batch->FileIDs) {
        auto file = transfers_.find(fileId);
        if (file != transfers_.end() && file->second.SessionID == batch->SessionID) transfers_.erase(file);
      }
      batches_.erase(batch->SessionID);
      forgetSession_(batch->SessionID);
    }
  }

  const config::Config config_;
  std::shared_ptr<platform::AppContext> ctx_;
  std::shared_ptr<filestore::Service> fileService_;
  std::shared_ptr<database::DB> db_;
  SessionIsValidFunc sessionIsValid_;
  ForgetSessionFunc forgetSession_;
  const Timing timing_;
  const FreeSpaceFunc freeSpace_;
  const SessionNameFunc sessionName_;

  // Guards the three maps, the contents of the batches and locked_. The byte counters are atomic
  // and are updated without it.
  std::mutex mu_;
  // Keyed by file id across all sessions, which is why code that uses a record compares its
  // SessionID.
  std::unordered_map<std::string, Transfer> transfers_;
  std::unordered_map<std::string, std::shared_ptr<TransferSession>> batches_;
  std::unordered_map<std::string, std::shared_ptr<PendingTransfer>> pendingTransfers_;
  bool locked_ = false;
};

}  // namespace

// An empty freeSpace is replaced in the constructor; an empty sessionName is kept, and
// PrepareUpload then sends an empty sender.
std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx,
                                    std::shared_ptr<filestore::Service> fileService,
                                    std::shared_ptr<database::DB> db, config::Config settings,
                                    SessionIsValidFunc sessionIsValid, ForgetSessionFunc forgetSession,
                                    Timing timing, FreeSpaceFunc freeSpace, SessionNameFunc sessionName) {
  return std::make_shared<service>(std::move(ctx), std::move(fileService), std::move(db), settings,
                                   std::move(sessionIsValid), std::move(forgetSession), std::move(timing),
                                   std::move(freeSpace), std::move(sessionName));
}

}  // namespace nivra::transfer
