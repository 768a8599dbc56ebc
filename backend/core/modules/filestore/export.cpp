/*
 * Exports stored files into the export directory, either singly or as one ZIP per folder. Both
 * calls start with PrepareExport, which makes the directory and opens the vault once, and then
 * work through the IDs in turn with that one open file. An item that fails is logged and skipped.
 * After a good start, a call fails only when it has no path at all to return.
 */
#include <fcntl.h>

#include "backend/base/regular_file.h"
#include "backend/core/modules/filestore/filestoreutils/export.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"
#include "backend/core/modules/filestore/service_impl.h"
#include "backend/platform/fs/directories.h"

namespace nivra::filestore {
namespace {

// "[ID 3 ID 9]", the way the log lists failures.
std::string FailureList(const std::vector<std::string>& failures) {
  std::string text = "[";
  // The separator goes in front of each entry except the first, and an empty list gives "[]". The
  // parentheses are needed because + binds tighter than ?:.
  for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? " " : "") + failures[i];
  return text + "]";
}

// The export directory, created owner-only when missing, and the vault opened
// for reading for the whole call.
struct ExportContext {
  std::filesystem::path dir;
  File vault;
};

// Logs the cause of a failure itself, so the callers only replace the error with their own.
Result<ExportContext> PrepareExport(const std::filesystem::path& nvaultPath) {
  auto dir = filestoreutils::GetExportDir();
  if (!dir) {
    log.Error("failed to create export dir: %w", dir.error());
    return Fail(dir.error());
  }
  if (auto made = platform::MakeDirectories(*dir, 0700); !made) {
    log.Error("failed to create export dir: %w", made.error());
    return Fail(made.error());
  }
  auto vault = OpenRegularFile(nvaultPath, O_RDONLY);
  if (!vault) {
    log.Error("failed to open NVault: %w", vault.error());
    return Fail(vault.error());
  }
  return ExportContext{std::move(*dir), std::move(*vault)};
}

}  // namespace

Result<std::vector<std::string>> service::ExportFiles(const std::vector<std::int64_t>& fileIds) {
  if (fileIds.empty()) {
    log("no file IDs provided");
    return Fail(ErrExportFiles);
  }
  // Changes only the wording of the log; one file and many take the same way through the loop.
  const bool single = fileIds.size() == 1;
  if (single) {
    log("Exporting single file with ID: %d", fileIds.front());
  } else {
    log("Exporting %d files in batch", fileIds.size());
  }
  auto context = PrepareExport(nvaultPath_);
  if (!context) return Fail(ErrExportFiles);

  std::vector<std::string> paths;
  std::vector<std::string> failures;
  // Each entry is handled on its own, so an ID listed twice is exported twice.
  for (std::int64_t id : fileIds) {
    auto path = filestoreutils::ExportSingleFile(*db_, *dbKey_, id, context->vault, context->dir);
    if (!path) {
      log.Error("Failed to export file ID %d: %v", id, path.error());
      failures.push_back("ID " + std::to_string(id));
      continue;
    }
    paths.push_back(path->string());
    log("File ID %d exported successfully", id);
  }
  // For IDs 3 and 9 with 9 failing, the call succeeds with one path and warns with "[ID 9]". The
  // result can be shorter than the argument, so a path's position does not tell which ID it
  // belongs to.
  if (!failures.empty() && paths.empty()) {
    log.Error("all files failed to export: %v", FailureList(failures));
    return Fail(ErrExportFiles);
  }
  if (!failures.empty()) log.Warn("Some files failed to export: %v", FailureList(failures));
  if (single) {
    log("Export completed successfully");
  } else {
    log("Batch export completed: %d/%d files exported successfully", paths.size(), fileIds.size());
  }
  return paths;
}

// fileIds narrows the export only when exactly one folder is given. With two or more folders it is
// ignored and each folder is exported whole; when it is empty, a single folder is exported whole
// as well.
Result<std::vector<std::string>> service::ExportZipFolders(const std::vector<std::int64_t>& folderIds,
                                                           const std::vector<std::int64_t>& fileIds) {
  if (folderIds.empty()) {
    log("no folder IDs provided");
    return Fail(ErrExportZipFolders);
  }
  auto context = PrepareExport(nvaultPath_);
  if (!context) return Fail(ErrExportZipFolders);

  std::vector<std::string> paths;
  for (std::int64_t folderId : folderIds) {
    // Looked up for the name passed on to CreateZipFile. A folder that cannot be found is skipped
    // and the others continue.
    auto folder = filestoreutils::GetFolderInfo(*db_, folderId);
    if (!folder) {
      log.Error("Failed to get folder info for ID %d: %v", folderId, folder.error());
      continue;
    }
    std::vector<FileInfo> files;
    if (!fileIds.empty() && folderIds.size() == 1) {
      log("Exporting %d selected files from folder %d as ZIP", fileIds.size(), folderId);
      // Repeated IDs are taken once and unknown ones are left out, so the ZIP may hold fewer files
      // than the number logged above.
      auto selected = filestoreutils::GetSelectedFilesInFolder(*db_, folderId, fileIds);
      if (!selected) {
        log.Error("Failed to get files for folder %d: %v", folderId, selected.error());
        continue;
      }
      files = std::move(*selected);
    } else {
      log("Exporting entire folder %d as ZIP", folderId);
      auto all = GetFilesInFolder(folderId);
      if (!all) {
        log.Error("Failed to get files in folder %d: %v", folderId, all.error());
        continue;
      }
      files = std::move(all->Files);
    }
    // No ZIP is made for a folder without live files or a selection that matched none. It is
    // logged without being an error here, but it adds no path either.
    if (files.empty()) {
      log("No files to export in folder %d", folderId);
      continue;
    }
    auto path = filestoreutils::CreateZipFile(*db_, *dbKey_, folder->Name, files, context->vault, context->dir);
    if (!path) {
      log.Error("Failed to create ZIP for folder %d: %v", folderId, path.error());
      continue;
    }
    paths.push_back(path->string());
    log("ZIP created successfully for folder %d", folderId);
  }
  // Reached both when ZIPs failed and when each folder was merely empty, so exporting a single
  // empty folder returns ErrExportZipFolders. With at least one ZIP made the call succeeds, and
  // skipped folders show only in the log.
  if (paths.empty()) {
    log.Error("no ZIP files were created successfully");
    return Fail(ErrExportZipFolders);
  }
  log("ZIP export completed: %d ZIP files created", paths.size());
  return paths;
}

}  // namespace nivra::filestore
