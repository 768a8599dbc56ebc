/*
 * Serves the plaintext of a stored file by offset, decrypting one chunk at a time. OpenContent
 * looks up the live row, opens the vault, derives the file's key and obtains the blob's check,
 * then moves them into a FileContent. ReadAt answers from the chunk in memory and calls Load when
 * the offset lies in another one. A failed load or a wiped database key ends in Refuse, and its
 * error is what later reads return.
 */
#include "backend/core/modules/filestore/content.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "backend/base/regular_file.h"
#include "backend/core/modules/filestore/content_checks.h"
#include "backend/core/modules/filestore/filestoreutils/file_key.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/core/modules/filestore/service_impl.h"

namespace nivra::filestore {

FileContent::FileContent(filestoreutils::FileMetadata file, File vault, SecureBytes fileKey,
                         std::shared_ptr<const filestoreutils::BlobCheck> check,
                         std::shared_ptr<ContentChecks> checks, std::shared_ptr<const authutils::DatabaseKey> key)
    : file_(std::move(file)),
      vault_(std::move(vault)),
      fileKey_(std::move(fileKey)),
      check_(std::move(check)),
      checks_(std::move(checks)),
      key_(std::move(key)) {}

Result<std::size_t> FileContent::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) {
  if (refused_) return Fail(*refused_);
  // The key object is wiped at lock and never used again, so this stays
  // true for the rest of the content's life.
  if (key_->IsWiped()) {
    (void)Refuse(ErrContentLocked);
    return Fail(ErrContentLocked);
  }
  // Comes after the lock check, so a locked content reports the lock even for reads that would
  // yield nothing.
  if (offset < 0 || offset >= file_.Size || out.empty()) return 0;
  const auto index = static_cast<std::size_t>(offset / static_cast<std::int64_t>(filestoreutils::kCheckChunk));
  if (loaded_ != index) {
    if (auto loaded = Load(index); !loaded) return Fail(loaded.error());
  }
  // If kCheckChunk were 100, offset 250 would lie in chunk 2 at position 50, and at most 50 bytes
  // would be copied however large `out` is. The caller reads on from the new offset.
  const auto within = static_cast<std::size_t>(offset % static_cast<std::int64_t>(filestoreutils::kCheckChunk));
  const std::size_t count = std::min(out.size(), chunk_.size() - within);
  std::memcpy(out.data(), chunk_.data() + within, count);
  return count;
}

Status FileContent::Load(std::size_t index) {
  // The read below writes into chunk_, so the old index must not go on vouching for its contents
  // if that read fails.
  loaded_.reset();
  if (auto read = filestoreutils::ReadCheckedChunk(vault_, *check_, fileKey_, checks_->Key(), index, chunk_); !read) {
    log.Error("stored file %d refused at chunk %d: %v", file_.ID, index, read.error());
    // Passed by address so that only this check is dropped; a newer one made for the same file by
    // another open stays.
    checks_->Forget(file_.ID, check_.get());
    return Refuse(ErrContentRejected);
  }
  loaded_ = index;
  return Ok();
}

// Wiping the key here is possible because refused_ stops each later ReadAt before it could reach
// Load.
Status FileContent::Refuse(Error why) {
  refused_ = why;
  loaded_.reset();
  SecureZeroMemory(chunk_);
  SecureZeroMemory(fileKey_);
  return Fail(std::move(why));
}

Result<std::shared_ptr<FileContent>> service::OpenContent(std::int64_t fileId) {
  if (dbKey_->IsWiped()) return Fail(ErrContentLocked);
  if (!checks_) return Fail(ErrContentRejected);
  auto found = filestoreutils::FindLiveFile(*db_, fileId);
  if (!found) {
    log.Error("failed to look up file %d for viewing: %v", fileId, found.error());
    return Fail(Error::Wrap(filestoreutils::ErrGetFileMetadata, found.error()));
  }
  // The outer result tells whether the query worked, the inner one whether a live row was found.
  if (!*found) return Fail(ErrNoSuchFile);
  auto& file = *found;
  auto vault = OpenRegularFile(nvaultPath_, O_RDONLY);
  if (!vault) {
    log.Error("failed to open NVault: %w", vault.error());
    return Fail(vault.error());
  }
  SecureBytes fileKey =
      dbKey_->Use([&](std::span<const std::uint8_t, 32> bytes) { return filestoreutils::GenerateFileKey(file->UUID, bytes); });
  // The lambda runs inside Get, and only when no check for the same blob is held, so its
  // references to the vault and key are still valid. Both are moved away only afterwards.
  auto check = checks_->Get(*file, [&]() {
    return filestoreutils::CheckBlob(*vault, file->Offset, file->Length, fileKey, checks_->Key());
  });
  if (!check) {
    log.Error("stored file %d failed authentication: %v", fileId, check.error());
    return Fail(ErrContentRejected);
  }
  return std::make_shared<FileContent>(std::move(*file), std::move(*vault), std::move(fileKey), std::move(*check),
                                       checks_, dbKey_);
}

}  // namespace nivra::filestore
