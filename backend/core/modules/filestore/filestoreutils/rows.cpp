/*
 * Reads and writes the rows that tie stored files to their place in the vault. A store looks for a
 * free region first, and later takes it and inserts the file's row through the connection it
 * passes in; AddFreeSpace records a region as free again. Functions given a Conn work inside the
 * caller's transaction, if it has one, while those given a DB acquire their own connection. File
 * lookups see live rows alone, those with is_deleted = 0.
 */
#include "backend/core/modules/filestore/filestoreutils/rows.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "backend/base/devlog/log.h"
#include "backend/core/modules/filestore/filestoreutils/timestamp.h"

namespace nivra::filestoreutils {
namespace {

constexpr devlog::Logger log{"filestoreutils"};

const Error ErrBadTimestamp{"unreadable timestamp"};
const Error ErrFreeRegionGone{"the free region is no longer recorded"};

// Converts at the point of reading, so FolderInfo and FileInfo carry RFC 3339 text and a value in
// another form becomes an error instead of reaching the caller.
Result<std::string> Timestamp(const database::Statement& row, int column) {
  auto text = ToRfc3339(row.Text(column));
  if (!text) return Fail(ErrBadTimestamp);
  return *text;
}

}  // namespace

Result<std::optional<FreeRegion>> FindFreeRegion(database::Conn& conn, std::int64_t needed,
                                                 const std::function<bool(std::int64_t offset)>& held) {
  // The length index gives the regions in this order; the held ones are the
  // few that stores are writing into now.
  auto regions = conn.Query(
      "SELECT id, offset, length FROM free_spaces WHERE length >= ? ORDER BY length ASC, id ASC", {needed});
  if (!regions) return Fail(regions.error());
  for (;;) {
    // Two checks follow because a Result holding false is not a failed one: the first is a
    // database error, the second means the rows have run out.
    auto found = regions->Step();
    if (!found) return Fail(found.error());
    if (!*found) return std::optional<FreeRegion>();
    FreeRegion region{regions->Int64(0), regions->Int64(1), regions->Int64(2)};
    // With free lengths 100, 300 and 200 and 150 needed, the query yields 200, then 300; if the
    // 200 region is held, the 300 one is returned whole.
    if (!held(region.offset)) return std::optional<FreeRegion>(region);
  }
}

Status TakeFreeRegion(database::Conn& tx, std::int64_t id) {
  if (auto taken = tx.Exec("DELETE FROM free_spaces WHERE id = ?", {id}); !taken) return Fail(taken.error());
  // The region was found earlier and may have been taken since. Deleting no row is not an SQL
  // error, so the count is what keeps two files from claiming the same bytes.
  if (tx.Changes() != 1) return Fail(ErrFreeRegionGone);
  return Ok();
}

Result<std::int64_t> InsertFileMetadata(database::Conn& tx, const std::string& uuid, const std::string& name,
                                        std::int64_t size, const std::string& mimeType, std::int64_t folderId,
                                        std::int64_t offset, std::int64_t length) {
  // SQLite's datetime('now') gives UTC as "YYYY-MM-DD HH:MM:SS", a form that ToRfc3339 accepts
  // when the row is listed.
  auto inserted = tx.Exec(
      "INSERT INTO files (uuid, name, size, folder_id, mime_type, offset, length, is_deleted, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, datetime('now'), datetime('now'))",
      {uuid, name, size, folderId, mimeType, offset, length});
  if (!inserted) return Fail(inserted.error());
  // Must be read on the same connection before another insert, which would replace it.
  return tx.LastInsertRowId();
}

Status AddFreeSpace(database::Conn& tx, std::int64_t offset, std::int64_t length) {
  if (auto added = tx.Exec("INSERT INTO free_spaces (offset, length, created_at) VALUES (?, ?, datetime('now'))",
                           {offset, length});
      !added) {
    log.Error("failed to add free space record: %v", added.error());
    return Fail(ErrRecordFreeSpace);
  }
  return Ok();
}

Result<FolderInfo> GetFolderInfo(database::DB& db, std::int64_t folderId) {
  auto conn = db.Acquire();
  if (!conn) {
    log.Error("failed to get folder info: %w", conn.error());
    return Fail(ErrGetFolderInfo);
  }
  auto row = conn->Query("SELECT id, name, created_at FROM folders WHERE id = ?", {folderId});
  // Folds a failed query into the same Result as a failed step, so one check covers both.
  auto found = row ? row->Step() : Result<bool>(Fail(row.error()));
  if (!found) {
    log.Error("failed to get folder info: %w", found.error());
    return Fail(ErrGetFolderInfo);
  }
  if (!*found) {
    log.Warn("folder not found with ID: %d", folderId);
    return Fail(ErrGetFolderInfo);
  }
  auto timestamp = Timestamp(*row, 2);
  if (!timestamp) {
    log.Error("failed to get folder info: %w", timestamp.error());
    return Fail(ErrGetFolderInfo);
  }
  return FolderInfo{row->Int64(0), row->Text(1), *timestamp};
}

// Does not log, and keeps "no such live file" apart from a database error; GetFileMetadataByID
// logs both and merges them into ErrGetFileMetadata. CreatedAt is not selected and keeps its
// default.
Result<std::optional<FileMetadata>> FindLiveFile(database::DB& db, std::int64_t fileId) {
  auto conn = db.Acquire();
  if (!conn) return Fail(conn.error());
  auto row = conn->Query(
      "SELECT uuid, name, size, mime_type, folder_id, offset, length FROM files WHERE id = ? AND is_deleted = 0",
      {fileId});
  auto found = row ? row->Step() : Result<bool>(Fail(row.error()));
  if (!found) return Fail(found.error());
  if (!*found) return std::optional<FileMetadata>();
  FileMetadata file;
  file.ID = fileId;
  file.UUID = row->Text(0);
  file.Name = row->Text(1);
  file.Size = row->Int64(2);
  file.MimeType = row->Text(3);
  file.FolderID = row->Int64(4);
  file.Offset = row->Int64(5);
  file.Length = row->Int64(6);
  return std::optional<FileMetadata>(std::move(file));
}

Result<FileMetadata> GetFileMetadataByID(database::DB& db, std::int64_t fileId) {
  auto found = FindLiveFile(db, fileId);
  if (!found) {
    log.Error("failed to fetch file metadata: %w", found.error());
    return Fail(ErrGetFileMetadata);
  }
  if (!*found) {
    log.Warn("file not found with ID: %d", fileId);
    return Fail(ErrGetFileMetadata);
  }
  // The first * opens the Result, the second the optional, which the check above has shown to be
  // filled.
  return std::move(**found);
}

Result<std::vector<FileInfo>> QueryLiveFilesInFolder(database::Conn& conn, std::int64_t folderId) {
  // The live files' own index (folder, then time) holds exactly these rows
  // in this order: no deleted row is visited and nothing is sorted.
  auto rows = conn.Query(
      "SELECT id, name, mime_type, created_at, size FROM files WHERE folder_id = ? AND is_deleted = 0 "
      "ORDER BY created_at DESC, id DESC",
      {folderId});
  if (!rows) return Fail(rows.error());
  std::vector<FileInfo> files;
  for (;;) {
    auto more = rows->Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    auto timestamp = Timestamp(*rows, 3);
    // One unreadable timestamp fails the whole listing; no row is dropped silently.
    if (!timestamp) return Fail(timestamp.error());
    files.push_back(FileInfo{rows->Int64(0), rows->Text(1), rows->Text(2), *timestamp, rows->Int64(4)});
  }
  return files;
}

Result<std::vector<FileInfo>> GetSelectedFilesInFolder(database::DB& db, std::int64_t folderId,
                                                       const std::vector<std::int64_t>& selected) {
  // An empty selection is an error, whereas one that matches nothing in the folder gives an empty
  // list.
  if (selected.empty()) {
    log("no file IDs provided");
    return Fail(ErrSelectFiles);
  }
  auto conn = db.Acquire();
  auto files = conn ? QueryLiveFilesInFolder(*conn, folderId) : Result<std::vector<FileInfo>>(Fail(conn.error()));
  if (!files) {
    log.Error("failed to query selected files: %w", files.error());
    return Fail(ErrSelectFiles);
  }
  std::unordered_set<std::int64_t> wanted(selected.begin(), selected.end());
  // Filtering the folder's listing keeps its order and ignores repeated ids, deleted files and
  // files of other folders. For a folder listed as 9, 7, 4 and a selection of 4, 9, 9, 50 the
  // result is 9, 4.
  std::erase_if(*files, [&](const FileInfo& file) { return !wanted.contains(file.ID); });
  return files;
}

// The result can be shorter than `fileIds`, so match records by ID and not by position: 5, 3, 5, 8
// with 8 already deleted gives 5, 3. MimeType and CreatedAt are not filled in.
Result<std::vector<FileMetadata>> GetFileMetadataForDeletion(database::Conn& tx,
                                                             const std::vector<std::int64_t>& fileIds) {
  if (fileIds.empty()) {
    log("no file IDs provided");
    return Fail(ErrMetadataForDeletion);
  }
  std::vector<FileMetadata> records;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : fileIds) {
    // A repeated id would return the same Offset and Length twice, and a caller freeing space from
    // these records would then record one region twice.
    if (!seen.insert(id).second) continue;
    auto row = tx.Query(
        "SELECT uuid, name, size, folder_id, offset, length FROM files WHERE id = ? AND is_deleted = 0", {id});
    auto found = row ? row->Step() : Result<bool>(Fail(row.error()));
    if (!found) {
      log.Error("failed to query file metadata: %v", found.error());
      continue;
    }
    if (!*found) {
      log.Warn("no file with id %d", id);
      continue;
    }
    FileMetadata file;
    file.ID = id;
    file.UUID = row->Text(0);
    file.Name = row->Text(1);
    file.Size = row->Int64(2);
    file.FolderID = row->Int64(3);
    file.Offset = row->Int64(4);
    file.Length = row->Int64(5);
    records.push_back(std::move(file));
  }
  return records;
}

}  // namespace nivra::filestoreutils
