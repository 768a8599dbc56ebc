// The file store: every received file's sealed blob in the vault and its row
// in the database. Storing is for the transfer protocol; listing, export and
// deletion are what the page reaches through the facade.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/base/error.h"
#include "backend/base/reader.h"
#include "backend/core/database/database.h"
#include "backend/core/modules/auth/authutils/database_key.h"
#include "backend/core/modules/filestore/content.h"
#include "backend/core/modules/filestore/dependencies.h"
#include "backend/core/modules/filestore/filestoreutils/records.h"
#include "backend/platform/context/app_context.h"

namespace nivra::filestore {

using filestoreutils::FileInfo;
using filestoreutils::FileMetadata;

// A folder that holds live files, as the page lists it.
struct FolderInfo {
  std::int64_t ID = 0;
  std::string Name;
  std::string Timestamp;  // RFC 3339, UTC
  int FileCount = 0;

  friend bool operator==(const FolderInfo&, const FolderInfo&) = default;
};

struct FilesInFolderResponse {
  std::string FolderName;
  std::vector<FileInfo> Files;  // empty is sent as null
};

inline const Error ErrStoreFile{"failed to store file"};
inline const Error ErrHashMismatch{"File hash mismatch"};
// Wraps the stream's own error, one level deep.
inline const Error ErrReadFileData{"failed to read file data"};
inline const Error ErrGetFolders{"failed to get folders"};
inline const Error ErrGetFilesInFolder{"failed to get files in folder"};
inline const Error ErrExportFiles{"failed to export files"};
inline const Error ErrExportZipFolders{"failed to export zip folders"};
inline const Error ErrDeleteFiles{"error when deleting files"};
inline const Error ErrDeleteFolders{"error when deleting folders"};

class Service {
 public:
  virtual ~Service() = default;
  virtual Status DeleteFiles(const std::vector<std::int64_t>& fileIds) = 0;
  virtual Status DeleteFolders(const std::vector<std::int64_t>& folderIds) = 0;
  virtual Result<std::vector<std::string>> ExportFiles(const std::vector<std::int64_t>& fileIds) = 0;
  virtual Result<std::vector<std::string>> ExportZipFolders(const std::vector<std::int64_t>& folderIds,
                                                            const std::vector<std::int64_t>& fileIds) = 0;
  virtual Result<FilesInFolderResponse> GetFilesInFolder(std::int64_t folderId) = 0;
  virtual Result<std::vector<FolderInfo>> GetStoredFolders() = 0;
  // Reads `body` to its end, checks it against the claimed digest (64
  // lower-case hex digits) and size, seals it under the file's own key and
  // records it in `folderId`.
  virtual Result<FileMetadata> StoreFile(std::int64_t folderId, std::int64_t claimedSize,
                                         const std::string& claimedSha256, const std::string& fileName,
                                         const std::string& claimedMimeType, Reader& body) = 0;
  // A live file's plaintext for the viewer, once its blob has authenticated:
  // ErrNoSuchFile, ErrContentRejected, or ErrContentLocked after a lock.
  virtual Result<std::shared_ptr<FileContent>> OpenContent(std::int64_t fileId) = 0;
};

// `key` is the key service's own key object: wiping it at lock is seen here.
// Stores that may overlap on one vault, as the services of one facade do
// across a lock and the next unlock, are made from one `deps`.
std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx, std::shared_ptr<database::DB> db,
                                    std::shared_ptr<const authutils::DatabaseKey> key, Dependencies deps = {});

}  // namespace nivra::filestore
