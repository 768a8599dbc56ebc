#include "backend/core/modules/auth/authutils/nvault_change.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/base/narrow_create.h"
#include "backend/base/regular_file.h"
#include "backend/core/modules/auth/authutils/path.h"

namespace nivra::authutils {
namespace {

// Unlike the best-effort syncs elsewhere, the order of these steps is what
// keeps a header on disk: a directory that cannot be synced stops the change.
Status SyncDirectoryOf(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  auto opened = File::Open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  if (!opened) return Fail(opened.error());
  return opened->Sync();
}

}  // namespace

std::filesystem::path GetNVaultReplacementPath() {
  std::filesystem::path path = GetNVaultPath();
  path += ".new";
  return path;
}

bool NVaultReplacementExists() {
  struct stat st {};
  return ::lstat(GetNVaultReplacementPath().c_str(), &st) == 0;
}

Status WriteNVaultReplacement(ByteView salt, ByteView sealedKey) {
  auto header = EncodeNVaultHeader(salt, sealedKey);
  if (!header) return Fail(header.error());
  const std::filesystem::path path = GetNVaultReplacementPath();
  auto file = NarrowCreate(path);
  if (!file) return Fail(file.error());
  if (auto wrote = file->WriteAll(*header); !wrote) return wrote;
  if (auto synced = file->Sync(); !synced) return synced;
  if (auto closed = file->Close(); !closed) return closed;
  return SyncDirectoryOf(path);
}

Status InstallNVaultReplacement(const NVaultHeader& header) {
  auto bytes = EncodeNVaultHeader(header.salt, header.sealedKey);
  if (!bytes) return Fail(bytes.error());
  // The vault's other bytes are blobs: a header that would run into them is
  // never written.
  if (bytes->size() != kHeaderSize) return Fail(ErrCorruptedHeader);
  {
    auto vault = OpenRegularFile(GetNVaultPath(), O_RDWR);
    if (!vault) return Fail(vault.error());
    if (auto wrote = vault->WriteAllAt(*bytes, 0); !wrote) return wrote;
    if (auto synced = vault->Sync(); !synced) return synced;
    if (auto closed = vault->Close(); !closed) return closed;
  }
  return DiscardNVaultReplacement();
}

Status DiscardNVaultReplacement() {
  const std::filesystem::path path = GetNVaultReplacementPath();
  if (::unlink(path.c_str()) != 0) {
    int err = errno;
    if (err == ENOENT) return Ok();
    return Fail(SystemError("unlink " + path.string(), err));
  }
  return SyncDirectoryOf(path);
}

}  // namespace nivra::authutils
