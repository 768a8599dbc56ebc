// The file store's rows: space in the vault, file rows, folder lookups.
// Every query binds its values; none is assembled from data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "backend/base/error.h"
#include "backend/core/database/database.h"
#include "backend/core/modules/filestore/filestoreutils/records.h"

namespace nivra::filestoreutils {

inline const Error ErrGetFolderInfo{"error getting folder info"};
inline const Error ErrGetFileMetadata{"error getting file metadata"};
inline const Error ErrSelectFiles{"error selecting files"};
inline const Error ErrMetadataForDeletion{"error getting file metadata for deletion"};
inline const Error ErrRecordFreeSpace{"failed to record free space"};

struct FreeRegion {
  std::int64_t id = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Best fit without splitting: the smallest free region that holds `needed`
// bytes (lowest id among equals) and is not `held`; none when no region
// fits. The row stays: the region is taken at the store's commit.
Result<std::optional<FreeRegion>> FindFreeRegion(database::Conn& conn, std::int64_t needed,
                                                 const std::function<bool(std::int64_t offset)>& held);

// Takes a region found by FindFreeRegion for good.
Status TakeFreeRegion(database::Conn& tx, std::int64_t id);

Result<std::int64_t> InsertFileMetadata(database::Conn& tx, const std::string& uuid, const std::string& name,
                                        std::int64_t size, const std::string& mimeType, std::int64_t folderId,
                                        std::int64_t offset, std::int64_t length);

Status AddFreeSpace(database::Conn& tx, std::int64_t offset, std::int64_t length);

Result<FolderInfo> GetFolderInfo(database::DB& db, std::int64_t folderId);

// uuid, name, mime type, offset and length of a live file.
Result<FileMetadata> GetFileMetadataByID(database::DB& db, std::int64_t fileId);

// A live file's whole row; none when no live file has the id, the
// database's own error when it cannot be read.
Result<std::optional<FileMetadata>> FindLiveFile(database::DB& db, std::int64_t fileId);

// The live files of a folder, newest first. ErrNoRows-free: an empty folder
// gives an empty list.
Result<std::vector<FileInfo>> QueryLiveFilesInFolder(database::Conn& conn, std::int64_t folderId);

// The live files of the folder that occur in `selected`, newest first, each
// once.
Result<std::vector<FileInfo>> GetSelectedFilesInFolder(database::DB& db, std::int64_t folderId,
                                                       const std::vector<std::int64_t>& selected);

// The live rows among `fileIds`, each id once, in order of first occurrence.
Result<std::vector<FileMetadata>> GetFileMetadataForDeletion(database::Conn& tx,
                                                             const std::vector<std::int64_t>& fileIds);

}  // namespace nivra::filestoreutils
