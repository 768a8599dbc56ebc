#include <fcntl.h>

#include <climits>

#include "backend/base/expected.h"
#include "backend/base/name_controls.h"
#include "backend/base/regular_file.h"
#include "backend/core/modules/filestore/filestoreutils/blob.h"
#include "backend/core/modules/filestore/filestoreutils/file_key.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/core/modules/filestore/service_impl.h"
#include "backend/platform/random/uuid.h"

namespace nivra::filestore {
namespace {

using filestoreutils::BlobSealer;
using filestoreutils::kBlobOverhead;

const Error ErrSessionEnded{"the session ended during the store"};
const Error ErrUnplaceable{"the claimed size has no place in the vault"};

// A failure met before the body arrived. It waits its turn: the body's own
// checks are reported first.
struct PendingFailure {
  const char* logLine;
  Error cause;
};

// A region of the vault held for one store, with the vault open for it.
// Unless the store commits, the region is taken back when this goes: an
// append is cut off again, a reused region gets random bytes over the attempt.
class Reservation {
 public:
  Reservation(VaultRegions& regions, Region region, const std::filesystem::path& vaultPath, database::DB& db)
      : regions_(&regions), region_(region), vaultPath_(&vaultPath), db_(&db) {}
  Reservation(Reservation&& other) noexcept
      : regions_(other.regions_),
        region_(other.region_),
        vault_(std::move(other.vault_)),
        vaultPath_(other.vaultPath_),
        db_(other.db_),
        settled_(std::exchange(other.settled_, true)) {}
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation() {
    if (!settled_) regions_->GiveBack(region_, vault_, *vaultPath_, *db_);
  }

  void Committed() {
    regions_->Committed(region_);
    settled_ = true;
  }

  const Region& region() const { return region_; }
  File& vault() { return vault_; }

 private:
  VaultRegions* regions_;
  Region region_;
  File vault_;
  const std::filesystem::path* vaultPath_;
  database::DB* db_;
  bool settled_ = false;
};

using Reserved = Expected<Reservation, PendingFailure>;

UnexpectedOf<PendingFailure> Pending(const char* logLine, Error cause) {
  return UnexpectedOf<PendingFailure>(PendingFailure{logLine, std::move(cause)});
}

// Stage 1: a region for the blob, held in memory only; the lock that keeps
// two stores off one region is held for the search alone.
Reserved Reserve(VaultRegions& regions, database::DB& db, database::Conn& conn, std::int64_t claimedSize,
                 const std::filesystem::path& vaultPath) {
  if (claimedSize < 0 || claimedSize > INT64_MAX - kBlobOverhead) {
    return Pending("failed to find space in NVault: %w", ErrUnplaceable);
  }
  auto region = regions.Reserve(conn, claimedSize + kBlobOverhead, vaultPath);
  if (!region) return Pending("failed to find space in NVault: %w", region.error());
  Reservation reservation(regions, *region, vaultPath, db);
  auto opened = OpenRegularFile(vaultPath, O_RDWR);
  if (!opened) return Pending("failed to open NVault: %w", opened.error());
  reservation.vault() = std::move(*opened);
  return reservation;
}

struct Streamed {
  BlobSealer::Outcome outcome;
  std::optional<Error> readError;
};

// Stage 2: the body, read to its end, hashed and, where a region is held,
// sealed and written into it as it arrives.
Streamed Stream(Reader& body, BlobSealer& sealer) {
  Streamed streamed;
  for (bool end = false; !end && !streamed.readError;) {
    auto chunk = sealer.TakeChunk();
    while (chunk->length < chunk->bytes.size()) {
      auto count = body.Read(std::span(chunk->bytes).subspan(chunk->length));
      if (!count) {
        streamed.readError = count.error();
        break;
      }
      if (*count == 0) {
        end = true;
        break;
      }
      chunk->length += *count;
    }
    sealer.Push(std::move(chunk));
  }
  streamed.outcome = sealer.Finish();
  return streamed;
}

// Stage 3: what arrived against what was announced, then what was found
// before it arrived, then the blob's own writing.
Status Verify(const Streamed& streamed, const Reserved& reserved, std::int64_t claimedSize,
              const std::string& claimedSha256) {
  const BlobSealer::Outcome& outcome = streamed.outcome;
  if (streamed.readError) {
    log.Warn("the body of an upload broke off after %d bytes: %v", outcome.bytes, *streamed.readError);
    return Fail(Error::Wrap(ErrReadFileData, *streamed.readError));
  }
  if (outcome.sha256Hex != claimedSha256) {
    log.Warn("an upload of %d bytes did not match its announced hash", outcome.bytes);
    return Fail(ErrHashMismatch);
  }
  if (outcome.bytes != claimedSize) {
    log.Warn("downloaded size (%d) did not match claimed size (%d) from prepareUpload (difference: %d)",
             outcome.bytes, claimedSize, outcome.bytes - claimedSize);
    return Fail(ErrStoreFile);
  }
  if (!reserved) {
    log.Error(reserved.error().logLine, reserved.error().cause);
    return Fail(ErrStoreFile);
  }
  if (!outcome.sealed) {
    log.Error("failed to write to NVault: %w", outcome.sealed.error());
    return Fail(ErrStoreFile);
  }
  return Ok();
}

void FailAll(std::span<StagedRow* const> group, const char* logLine, const Error& cause) {
  for (StagedRow* row : group) {
    if (row->failure != nullptr) continue;
    row->failure = logLine;
    row->cause = cause;
  }
}

}  // namespace

void service::writeGroup(std::span<StagedRow* const> group) {
  // The rows must never point at bytes a power loss could take away. One
  // sync covers every blob of the group: they are all in the one vault file.
  if (auto synced = syncVault_(*group.front()->vault); !synced) {
    return FailAll(group, "failed to write to NVault: %w", synced.error());
  }
  auto tx = db_->Begin();
  if (!tx) return FailAll(group, "failed to begin transaction: %w", tx.error());
  std::size_t inserted = 0;
  for (StagedRow* row : group) {
    // A row that cannot be written fails its own store and no other.
    if (auto saved = tx->Exec("SAVEPOINT staged_row"); !saved) {
      row->failure = "failed to insert file metadata: %w";
      row->cause = saved.error();
      continue;
    }
    Status taken = row->region.freeRowId ? filestoreutils::TakeFreeRegion(*tx, *row->region.freeRowId) : Ok();
    auto id = taken ? filestoreutils::InsertFileMetadata(*tx, *row->uuid, *row->name, row->size, *row->mimeType,
                                                         row->folderId, row->region.offset, row->length)
                    : Result<std::int64_t>(Fail(taken.error()));
    if (!id) {
      (void)tx->Exec("ROLLBACK TO staged_row");
      (void)tx->Exec("RELEASE staged_row");
      row->failure = "failed to insert file metadata: %w";
      row->cause = id.error();
      continue;
    }
    (void)tx->Exec("RELEASE staged_row");
    row->id = *id;
    ++inserted;
  }
  if (inserted == 0) return;
  if (dbKey_->IsWiped()) return FailAll(group, "failed to commit transaction: %w", ErrSessionEnded);
  if (auto done = tx->Commit(); !done) return FailAll(group, "failed to commit transaction: %w", done.error());
}

Result<FileMetadata> service::StoreFile(std::int64_t folderId, std::int64_t claimedSize,
                                        const std::string& claimedSha256, const std::string& fileName,
                                        const std::string& claimedMimeType, Reader& body) {
  auto conn = std::optional<database::Conn>();
  if (auto acquired = db_->Acquire(); !acquired) {
    log.Error("failed to begin transaction: %w", acquired.error());
    return Fail(ErrStoreFile);
  } else {
    conn.emplace(std::move(*acquired));
  }
  auto uuid = platform::NewUUID();
  if (!uuid) {
    log.Error("failed to generate uuid: %w", uuid.error());
    return Fail(ErrStoreFile);
  }
  SecureBytes fileKey = dbKey_->Use([&](std::span<const std::uint8_t, 32> key) {
    return filestoreutils::GenerateFileKey(*uuid, key);
  });

  // 1. Reserve. A key wiped by a lock reads as zeros; nothing may be sealed
  // under it, so nothing is placed.
  Reserved reserved = dbKey_->IsWiped()
                          ? Reserved(Pending("failed to encrypt file: %w", ErrSessionEnded))
                          : Reserve(*regions_, *db_, *conn, claimedSize, nvaultPath_);
  // Nothing of the database is held while the body streams in.
  conn.reset();

  // 2. Stream: hash, seal and write. A blob of more than one chunk goes
  // through the workers; a smaller one is quicker on this thread alone.
  std::optional<BlobSealer::Placement> placement;
  if (reserved) {
    placement = BlobSealer::Placement{&reserved->vault(), reserved->region().offset, claimedSize, syncVault_};
  }
  const bool pipelined = claimedSize >= static_cast<std::int64_t>(filestoreutils::kChunkSize) && workers_.Start();
  BlobSealer sealer(fileKey, placement, pipelined ? &workers_ : nullptr, claimedSize);
  Streamed streamed = Stream(body, sealer);

  // 3. Verify.
  if (auto checked = Verify(streamed, reserved, claimedSize, claimedSha256); !checked) {
    return Fail(checked.error());
  }

  // 4. Commit, with whichever stores finish at about the same time. The name
  // is kept without the controls that would make it read as another one.
  const std::string name = ReplaceNameControls(fileName);
  const std::int64_t length = claimedSize + kBlobOverhead;
  StagedRow row{&*uuid, &name, &claimedMimeType, streamed.outcome.bytes, folderId, reserved->region(),
                length, &reserved->vault()};
  commits_.Commit(row);
  if (row.failure != nullptr) {
    log.Error(row.failure, row.cause);
    return Fail(ErrStoreFile);
  }

  // 5. Release: the region is the row's now.
  reserved->Committed();

  FileMetadata file;
  file.ID = row.id;
  file.UUID = *uuid;
  file.Name = name;
  file.Size = streamed.outcome.bytes;
  file.MimeType = claimedMimeType;
  file.FolderID = folderId;
  file.Offset = reserved->region().offset;
  file.Length = length;
  file.CreatedAt = std::chrono::system_clock::now();
  log("stored file %d at offset %d with size (encrypted) %d", file.ID, file.Offset, file.Length);
  return file;
}

}  // namespace nivra::filestore
