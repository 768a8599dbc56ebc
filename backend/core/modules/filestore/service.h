// The file store: the sealed blobs in the vault and their rows in the
// database. Listing, export and deletion are what the page reaches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/utils/genericutil/error.h"

namespace nivra::filestore {

// A folder that holds live files, as the page lists it.
struct FolderInfo {
  std::int64_t id = 0;
  std::string name;
  std::string timestamp;  // RFC 3339, UTC
  int fileCount = 0;
};

// One live file of a folder, as the page lists it.
struct FileInfo {
  std::int64_t id = 0;
  std::string name;
  std::string mimeType;
  std::string timestamp;  // RFC 3339, UTC
  std::int64_t size = 0;
};

struct FilesInFolderResponse {
  std::string folderName;
  std::vector<FileInfo> files;
};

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
};

}  // namespace nivra::filestore
