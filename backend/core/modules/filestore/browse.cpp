/*
 * Answers two read queries: the folders that hold live files, newest first, and one folder's name
 * with its live files. Both log the detailed cause of a failure and hand the caller one general
 * error per method. Neither returns partial results.
 */
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/core/modules/filestore/filestoreutils/timestamp.h"
#include "backend/core/modules/filestore/service_impl.h"

namespace nivra::filestore {

// The inner join drops a folder that has no counts row, just as the condition drops one whose
// count is zero. The id settles the order of folders with equal creation times.
Result<std::vector<FolderInfo>> service::GetStoredFolders() {
  auto conn = db_->Acquire();
  if (!conn) {
    log.Error("failed to query folders: %w", conn.error());
    return Fail(ErrGetFolders);
  }
  // The counts are kept by the database's triggers as files come and go:
  // counting here would read every file row of the vault.
  auto rows = conn->Query(
      "SELECT f.id, f.name, f.created_at, c.live_files FROM folders f "
      "JOIN folder_file_counts c ON c.folder_id = f.id WHERE c.live_files > 0 "
      "ORDER BY f.created_at DESC, f.id DESC");
  if (!rows) {
    log.Error("failed to query folders: %w", rows.error());
    return Fail(ErrGetFolders);
  }
  std::vector<FolderInfo> folders;
  for (;;) {
    auto more = rows->Step();
    // A failed step must be told apart from the end of the rows before the flag inside is read.
    if (!more) {
      log.Error("error iterating folders: %w", more.error());
      return Fail(ErrGetFolders);
    }
    if (!*more) break;
    auto timestamp = filestoreutils::ToRfc3339(rows->Text(2));
    if (!timestamp) {
      log.Error("failed to scan folder: %w", Error("unreadable created_at " + rows->Text(2)));
      return Fail(ErrGetFolders);
    }
    // The column numbers follow the order of the SELECT list, so both must change together.
    folders.push_back(FolderInfo{rows->Int64(0), rows->Text(1), *timestamp, static_cast<int>(rows->Int64(3))});
  }
  return folders;
}

Result<FilesInFolderResponse> service::GetFilesInFolder(std::int64_t folderId) {
  auto conn = db_->Acquire();
  if (!conn) {
    log.Error("failed to get folder name: %w", conn.error());
    return Fail(ErrGetFilesInFolder);
  }
  auto name = conn->QueryText("SELECT name FROM folders WHERE id = ?", {folderId});
  if (!name) {
    // An unknown id is logged as a plain message, yet the caller gets the same error as for a
    // database failure.
    if (name.error() == database::ErrNoRows) {
      log("folder not found with ID: %d", folderId);
    } else {
      log.Error("failed to get folder name: %w", name.error());
    }
    return Fail(ErrGetFilesInFolder);
  }
  auto files = filestoreutils::QueryLiveFilesInFolder(*conn, folderId);
  if (!files) {
    log.Error("failed to query files in folder: %w", files.error());
    return Fail(ErrGetFilesInFolder);
  }
  return FilesInFolderResponse{std::move(*name), std::move(*files)};
}

}  // namespace nivra::filestore
