// The file store's service record, shared by its operations' sources.
#pragma once

#include <filesystem>
#include <functional>
#include <span>

#include "backend/base/devlog/log.h"
#include "backend/core/modules/filestore/content_checks.h"
#include "backend/core/modules/filestore/filestoreutils/blob.h"
#include "backend/core/modules/filestore/group_commit.h"
#include "backend/core/modules/filestore/service.h"
#include "backend/core/modules/filestore/vault_regions.h"

namespace nivra::filestore {

inline constexpr devlog::Logger log{"filestore"};

// A store whose blob is written and checked, waiting for its row to be
// committed with its group.
struct StagedRow {
  const std::string* uuid;
  const std::string* name;
  const std::string* mimeType;
  std::int64_t size = 0;
  std::int64_t folderId = 0;
  Region region;
  std::int64_t length = 0;  // of the blob
  File* vault = nullptr;
  // Set by the group's write: the row's id, or why there is none.
  std::int64_t id = 0;
  const char* failure = nullptr;  // the log line, with %w for the cause
  Error cause{""};
};

class service final : public Service {
 public:
  service(std::shared_ptr<platform::AppContext> ctx, std::shared_ptr<database::DB> db,
          std::shared_ptr<const authutils::DatabaseKey> key, std::filesystem::path nvaultPath,
          std::shared_ptr<ContentChecks> checks, Dependencies deps)
      : ctx_(std::move(ctx)),
        db_(std::move(db)),
        nvaultPath_(std::move(nvaultPath)),
        dbKey_(std::move(key)),
        checks_(std::move(checks)),
        regions_(std::move(deps.regions)),
        syncVault_(std::move(deps.syncVault)),
        commits_([this](std::span<StagedRow* const> group) { writeGroup(group); }, deps.observer) {}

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
  Result<std::shared_ptr<FileContent>> OpenContent(std::int64_t fileId) override;

 private:
  Result<std::vector<std::int64_t>> getFileIDsInFolders(const std::vector<std::int64_t>& folderIds);
  // One sync of the vault and one transaction for every row of the group.
  void writeGroup(std::span<StagedRow* const> group);

  std::shared_ptr<platform::AppContext> ctx_;
  std::shared_ptr<database::DB> db_;
  std::filesystem::path nvaultPath_;
  std::shared_ptr<const authutils::DatabaseKey> dbKey_;
  std::shared_ptr<ContentChecks> checks_;
  std::shared_ptr<VaultRegions> regions_;
  std::function<Status(File&)> syncVault_;
  // Declared last: the workers stop, and stores have ended, before the rest goes.
  GroupCommit<StagedRow> commits_;
  filestoreutils::BlobWorkers workers_;
};

}  // namespace nivra::filestore
