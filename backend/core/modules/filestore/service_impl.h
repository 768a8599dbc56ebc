// The file store's service record, shared by its operations' sources.
#pragma once

#include <filesystem>
#include <mutex>

#include "backend/core/modules/filestore/service.h"
#include "backend/utils/devlog/log.h"

namespace nivra::filestore {

inline constexpr devlog::Logger log{"filestore"};

// Held by a store from finding space to its commit, and by a deletion from
// its commit to the end of its overwrites, so that a freed region is never
// handed out while its old bytes are still being overwritten. One vault per
// process, so one lock, shared by every service the facade builds.
std::mutex& VaultRegionLock();

class service final : public Service {
 public:
  service(std::shared_ptr<platform::AppContext> ctx, std::shared_ptr<database::DB> db,
          std::shared_ptr<const authutils::DatabaseKey> key, std::filesystem::path nvaultPath)
      : ctx_(std::move(ctx)), db_(std::move(db)), nvaultPath_(std::move(nvaultPath)), dbKey_(std::move(key)) {}

  Status DeleteFiles(const std::vector<std::int64_t>& fileIds) override;
  Status DeleteFolders(const std::vector<std::int64_t>& folderIds) override;
  Result<std::vector<std::string>> ExportFiles(const std::vector<std::int64_t>& fileIds) override;
  Result<std::vector<std::string>> ExportZipFolders(const std::vector<std::int64_t>& folderIds,
                                                    const std::vector<std::int64_t>& fileIds) override;
  Result<FilesInFolderResponse> GetFilesInFolder(std::int64_t folderId) override;
  Result<std::vector<FolderInfo>> GetStoredFolders() override;
  Result<FileMetadata> StoreFile(std::int64_t folderId, std::int64_t claimedSize, const std::string& claimedSha256,
                                 const std::string& fileName, const std::string& claimedMimeType,
                                 Reader& body) override;

 private:
  Result<std::vector<std::int64_t>> getFileIDsInFolders(const std::vector<std::int64_t>& folderIds);

  std::shared_ptr<platform::AppContext> ctx_;
  std::shared_ptr<database::DB> db_;
  std::filesystem::path nvaultPath_;
  std::shared_ptr<const authutils::DatabaseKey> dbKey_;
};

}  // namespace nivra::filestore
