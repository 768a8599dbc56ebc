/*
 * Deletes files and whole folders. DeleteFiles marks the rows and records their regions as free in
 * one transaction, then overwrites the old bytes once that is committed. DeleteFolders gathers the
 * live files of its folders, sends them through DeleteFiles and removes the folder rows in a
 * second transaction. Regions are locked from just before the commit until the overwriting is
 * done.
 */
#include "backend/core/modules/filestore/filestoreutils/overwrite.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/core/modules/filestore/service_impl.h"

namespace nivra::filestore {
namespace {

const Error ErrGetFiles{"error when getting files"};

}  // namespace

Status service::DeleteFiles(const std::vector<std::int64_t>& fileIds) {
  if (fileIds.empty()) {
    log("no file IDs provided for deletion");
    return Fail(ErrDeleteFiles);
  }
  auto tx = db_->Begin();
  if (!tx) {
    log.Error("failed to begin transaction: %w", tx.error());
    return Fail(ErrDeleteFiles);
  }
  auto records = filestoreutils::GetFileMetadataForDeletion(*tx, fileIds);
  if (!records) {
    log.Error("failed to get file metadata for deletion: %w", records.error());
    return Fail(ErrDeleteFiles);
  }
  // IDs without a live file produce no record. A mixed list goes ahead with the rest, so the call
  // fails only when nothing at all is left to delete.
  if (records->empty()) {
    log("no files found for deletion");
    return Fail(ErrDeleteFiles);
  }
  // The mark and the free region belong to the same transaction, so a region cannot be on offer
  // while its row still counts as live.
  for (const FileMetadata& file : *records) {
    if (auto marked = tx->Exec("UPDATE files SET is_deleted = 1, updated_at = datetime('now') WHERE id = ?",
                               {file.ID});
        !marked) {
      log.Error("failed to mark file %d as deleted: %w", file.ID, marked.error());
      return Fail(ErrDeleteFiles);
    }
    if (auto freed = filestoreutils::AddFreeSpace(*tx, file.Offset, file.Length); !freed) {
      log.Error("failed to add free space for file %d: %w", file.ID, freed.error());
      return Fail(ErrDeleteFiles);
    }
  }
  // From the commit on the regions are free; no store may take one before
  // its old bytes are overwritten.
  std::unique_lock regionLock(regions_->Lock());
  if (auto committed = tx->Commit(); !committed) {
    log.Error("failed to commit deletion transaction: %w", committed.error());
    return Fail(ErrDeleteFiles);
  }
  { auto released = std::move(*tx); }

  // The transaction is let go first, so it is not held during the file writes. A failed overwrite
  // is only a warning because the deletion is already committed, and the remaining files still get
  // their turn. regionLock lasts until the return.
  for (const FileMetadata& file : *records) {
    if (auto overwritten = filestoreutils::SecurelyOverwriteFileData(nvaultPath_, file.Offset, file.Length);
        !overwritten) {
      log.Warn("Failed to securely overwrite data for file %d: %v", file.ID, overwritten.error());
    }
  }
  return Ok();
}

// Runs one query per folder and joins the results. A folder listed twice contributes its files
// twice, which DeleteFiles tolerates by handling a repeated ID once.
Result<std::vector<std::int64_t>> service::getFileIDsInFolders(const std::vector<std::int64_t>& folderIds) {
  auto conn = db_->Acquire();
  if (!conn) {
    log.Error("failed to query file IDs: %w", conn.error());
    return Fail(ErrGetFiles);
  }
  std::vector<std::int64_t> ids;
  for (std::int64_t folderId : folderIds) {
    // Answered from the live files' index alone (see QueryLiveFilesInFolder).
    auto rows = conn->Query("SELECT id FROM files WHERE folder_id = ? AND is_deleted = 0", {folderId});
    if (!rows) {
      log.Error("failed to query file IDs: %w", rows.error());
      return Fail(ErrGetFiles);
    }
    for (;;) {
      auto more = rows->Step();
      if (!more) {
        log.Error("error iterating file IDs: %w", more.error());
        return Fail(ErrGetFiles);
      }
      // Step has three outcomes: an error, false after the last row, or true with a row to read.
      if (!*more) break;
      ids.push_back(rows->Int64(0));
    }
  }
  return ids;
}

Status service::DeleteFolders(const std::vector<std::int64_t>& folderIds) {
  if (folderIds.empty()) {
    log("no folder IDs provided for deletion");
    return Fail(ErrDeleteFolders);
  }
  auto fileIds = getFileIDsInFolders(folderIds);
  if (!fileIds) {
    log.Error("failed to get file IDs in folders: %w", fileIds.error());
    return Fail(ErrDeleteFolders);
  }
  // DeleteFiles refuses an empty list, so folders without live files must skip it or they could
  // never be removed.
  if (!fileIds->empty()) {
    if (auto deleted = DeleteFiles(*fileIds); !deleted) {
      log.Error("failed to delete files in folders: %w", deleted.error());
      return Fail(ErrDeleteFolders);
    }
  }
  // The files are already deleted and committed at this point. If the rest fails, the folder rows
  // remain, and a repeated call finds no live files and goes straight to removing them.
  auto tx = db_->Begin();
  if (!tx) {
    log.Error("failed to begin transaction: %w", tx.error());
    return Fail(ErrDeleteFolders);
  }
  for (std::int64_t folderId : folderIds) {
    // An ID without a row deletes nothing and is no error. Rows of deleted files keep the
    // folder_id they had.
    if (auto removed = tx->Exec("DELETE FROM folders WHERE id = ?", {folderId}); !removed) {
      log.Error("failed to delete folder %d: %w", folderId, removed.error());
      return Fail(ErrDeleteFolders);
    }
  }
  if (auto committed = tx->Commit(); !committed) {
    log.Error("failed to commit folder deletion: %w", committed.error());
    return Fail(ErrDeleteFolders);
  }
  return Ok();
}

}  // namespace nivra::filestore
