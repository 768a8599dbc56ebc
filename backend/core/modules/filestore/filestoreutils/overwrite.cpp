/*
 * Replaces a region of the vault file with random bytes, piece by piece through one reused buffer,
 * then syncs. Each failure is logged with its cause and returned as ErrOverwrite; pieces written
 * before it stay overwritten, so the old content cannot be relied on after an error.
 */
#include "backend/core/modules/filestore/filestoreutils/overwrite.h"

#include <fcntl.h>

#include "backend/base/devlog/log.h"
#include "backend/base/file.h"
#include "backend/base/regular_file.h"
#include "backend/core/modules/filestore/filestoreutils/blob.h"
#include "backend/platform/random/random.h"

namespace nivra::filestoreutils {
namespace {

constexpr devlog::Logger log{"filestoreutils"};

}  // namespace

Status SecurelyOverwriteFileData(const std::filesystem::path& vaultPath, std::int64_t offset, std::int64_t length) {
  auto vault = OpenRegularFile(vaultPath, O_WRONLY);
  if (!vault) {
    log.Error("failed to open NVault for writing: %v", vault.error());
    return Fail(ErrOverwrite);
  }
  // Sized for the largest piece needed. A zero or negative length gives an empty buffer and skips
  // the loop, and the call succeeds after the sync.
  Bytes noise(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(length, 0), kChunkSize)));
  for (std::int64_t done = 0; done < length;) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(length - done, kChunkSize));
    std::span<std::uint8_t> part(noise.data(), piece);
    if (auto drawn = platform::FillRandom(part); !drawn) {
      log.Error("failed to generate random data: %v", drawn.error());
      return Fail(ErrOverwrite);
    }
    if (auto wrote = vault->WriteAllAt(part, static_cast<std::uint64_t>(offset + done)); !wrote) {
      log.Error("failed to overwrite file data: %v", wrote.error());
      return Fail(ErrOverwrite);
    }
    done += static_cast<std::int64_t>(piece);
  }
  // Written bytes may still sit in the system's cache; success is reported once the sync has gone
  // through.
  if (auto synced = vault->Sync(); !synced) {
    log.Error("failed to sync file changes: %v", synced.error());
    return Fail(ErrOverwrite);
  }
  return Ok();
}

}  // namespace nivra::filestoreutils
