#include <fcntl.h>

#include <climits>

#include "backend/core/modules/filestore/service_impl.h"
#include "backend/platform/mime/mime.h"
#include "backend/platform/random/uuid.h"
#include "backend/utils/filestoreutils/blob.h"
#include "backend/utils/filestoreutils/file_key.h"
#include "backend/utils/filestoreutils/overwrite.h"
#include "backend/utils/filestoreutils/rows.h"
#include "backend/utils/genericutil/regular_file.h"
#include "backend/utils/genericutil/scope_guard.h"

namespace nivra::filestore {
namespace {

using filestoreutils::BlobSealer;
using filestoreutils::kBlobOverhead;

const Error ErrSessionEnded{"the session ended during the store"};

// A failure that must wait its turn: the stream's checks are reported first.
struct PendingFailure {
  const char* logLine;
  Error cause;
};

// The name in double quotes with backslash escapes, for the log.
std::string Quoted(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return text + "\"";
}

}  // namespace

Result<FileMetadata> service::StoreFile(std::int64_t folderId, std::int64_t claimedSize,
                                        const std::string& claimedSha256, const std::string& fileName,
                                        const std::string& claimedMimeType, Reader& body) {
  auto tx = db_->Begin();
  if (!tx) {
    log("failed to begin transaction: %w", tx.error());
    return Fail(ErrStoreFile);
  }
  auto uuid = platform::NewUUID();
  if (!uuid) {
    log("failed to generate uuid: %w", uuid.error());
    return Fail(ErrStoreFile);
  }
  SecureBytes fileKey = dbKey_->Use([&](std::span<const std::uint8_t, 32> key) {
    return filestoreutils::GenerateFileKey(*uuid, key);
  });
  // A key wiped by a lock reads as zeros; nothing may be sealed under it.
  bool sessionEnded = dbKey_->IsWiped();

  // Space is found before the body arrives so that the blob can be written as
  // it streams in; the transaction keeps every other store away meanwhile.
  std::unique_lock regionLock(VaultRegionLock());
  std::optional<PendingFailure> pending;
  if (sessionEnded) pending = PendingFailure{"failed to encrypt file: %w", ErrSessionEnded};
  std::optional<std::int64_t> offset;
  File vault;
  std::uint64_t sizeBefore = 0;
  const bool placeable = claimedSize >= 0 && claimedSize <= INT64_MAX - kBlobOverhead;
  if (!pending && placeable) {
    auto found = filestoreutils::FindSpace(*tx, claimedSize + kBlobOverhead, nvaultPath_);
    if (!found) {
      pending = PendingFailure{"failed to find space in NVault: %w", found.error()};
    } else if (auto opened = OpenRegularFile(nvaultPath_, O_RDWR); !opened) {
      pending = PendingFailure{"failed to open NVault: %w", opened.error()};
    } else if (auto size = opened->Size(); !size) {
      // Without the size, undoing an append could not know where to cut.
      pending = PendingFailure{"failed to open NVault: %w", size.error()};
    } else {
      vault = std::move(*opened);
      offset = *found;
      sizeBefore = *size;
    }
  }

  // Until the commit, whatever reached the vault is taken back: an append is
  // cut off again, a reused region gets random bytes over the attempt.
  bool committed = false;
  ScopeGuard restoreVault([&] {
    if (committed || !offset) return;
    if (static_cast<std::uint64_t>(*offset) >= sizeBefore) {
      (void)vault.Truncate(sizeBefore);
    } else {
      (void)filestoreutils::SecurelyOverwriteFileData(nvaultPath_, *offset, claimedSize + kBlobOverhead);
    }
  });

  std::optional<BlobSealer::Placement> placement;
  if (offset) placement = BlobSealer::Placement{&vault, *offset, claimedSize};
  BlobSealer sealer(fileKey, placement);
  SecureBytes head;
  std::optional<Error> readError;
  for (bool end = false; !end && !readError;) {
    auto chunk = sealer.TakeChunk();
    while (chunk->length < chunk->bytes.size()) {
      auto count = body.Read(std::span(chunk->bytes).subspan(chunk->length));
      if (!count) {
        readError = count.error();
        break;
      }
      if (*count == 0) {
        end = true;
        break;
      }
      chunk->length += *count;
    }
    if (head.size() < platform::kDetectLimit) {
      std::size_t take = std::min(platform::kDetectLimit - head.size(), chunk->length);
      head.insert(head.end(), chunk->bytes.begin(), chunk->bytes.begin() + static_cast<std::ptrdiff_t>(take));
    }
    sealer.Push(std::move(chunk));
  }
  BlobSealer::Outcome outcome = sealer.Finish();
  log("filestore err?", fileName, readError ? readError->Text() : std::string());
  if (readError) return Fail(Error::Wrap(ErrReadFileData, *readError));

  if (outcome.sha256Hex != claimedSha256) return Fail(ErrHashMismatch);

  std::string detected = platform::DetectContentType(head);
  if (detected != platform::kGenericBinary && !platform::ContentTypeMatches(claimedMimeType, detected)) {
    log("MISMATCH DETECTED: claimed mimetype does not match mimetype based on file data");
  }

  log("%s read size %d", fileName, outcome.bytes);
  if (outcome.bytes != claimedSize) {
    log("file %q: downloaded size (%d) did not match claimed size (%d) from prepareUpload (difference: %d)",
        Quoted(fileName), outcome.bytes, claimedSize, outcome.bytes - claimedSize);
    return Fail(ErrStoreFile);
  }
  if (pending) {
    log(pending->logLine, pending->cause);
    return Fail(ErrStoreFile);
  }
  if (!outcome.sealed) {
    log("failed to write to NVault: %w", outcome.sealed.error());
    return Fail(ErrStoreFile);
  }
  // The row must never point at bytes a power loss could take away.
  if (auto synced = vault.DataSync(); !synced) {
    log("failed to write to NVault: %w", synced.error());
    return Fail(ErrStoreFile);
  }

  const std::int64_t length = claimedSize + kBlobOverhead;
  auto id = filestoreutils::InsertFileMetadata(*tx, *uuid, fileName, outcome.bytes, claimedMimeType, folderId,
                                               *offset, length);
  if (!id) {
    log("failed to insert file metadata: %w", id.error());
    return Fail(ErrStoreFile);
  }
  if (dbKey_->IsWiped()) {
    log("failed to commit transaction: %w", ErrSessionEnded);
    return Fail(ErrStoreFile);
  }
  if (auto done = tx->Commit(); !done) {
    log("failed to commit transaction: %w", done.error());
    return Fail(ErrStoreFile);
  }
  committed = true;

  FileMetadata file;
  file.ID = *id;
  file.UUID = *uuid;
  file.Name = fileName;
  file.Size = outcome.bytes;
  file.MimeType = claimedMimeType;
  file.FolderID = folderId;
  file.Offset = *offset;
  file.Length = length;
  file.CreatedAt = std::chrono::system_clock::now();
  log("Stored file %s (%s) at offset %d with size (encrypted) %d\n", file.Name, file.UUID, file.Offset,
      file.Length);
  return file;
}

}  // namespace nivra::filestore
