/*
 * Keeps the in-memory book of vault regions in `held_`, with each region entering through
 * `Reserve` and leaving through either `Committed` or `GiveBack`. The choice between cutting a
 * failed append off and overwriting it rests on that book and on `furthestEnd_`, so both change
 * only under `mu_`.
 */
#include "backend/core/modules/filestore/vault_regions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "backend/base/devlog/log.h"
#include "backend/core/modules/filestore/filestoreutils/overwrite.h"
#include "backend/core/modules/filestore/filestoreutils/rows.h"

namespace nivra::filestore {
namespace {

constexpr devlog::Logger log{"filestore"};

}  // namespace

Result<Region> VaultRegions::Reserve(database::Conn& conn, std::int64_t needed,
                                     const std::filesystem::path& vaultPath) {
  std::lock_guard lock(mu_);
  auto free = filestoreutils::FindFreeRegion(conn, needed, [&](std::int64_t offset) { return held_.contains(offset); });
  if (!free) return Fail(free.error());
  Region region;
  if (*free) {
    region = Region{(*free)->offset, (*free)->length, (*free)->id};
  } else {
    struct stat st {};
    if (::stat(vaultPath.c_str(), &st) != 0) return Fail(SystemError("stat " + vaultPath.string(), errno));
    std::int64_t end = static_cast<std::int64_t>(st.st_size);
    // Appends still streaming have not reached the vault's size yet.
    if (!held_.empty()) {
      // The map is ordered by offset, so its last entry lies furthest back: with a file of 1000
      // bytes and an append of 500 held at 1000, the next append starts at 1500.
      const Region& last = held_.rbegin()->second;
      end = std::max(end, last.offset + last.length);
    }
    region = Region{end, needed, std::nullopt};
  }
  held_[region.offset] = region;
  if (observer_) observer_->RegionsHeld(held_.size());
  return region;
}

void VaultRegions::Committed(const Region& region) {
  std::lock_guard lock(mu_);
  furthestEnd_ = std::max(furthestEnd_, region.offset + region.length);
  ReleaseLocked(region);
}

// With appends at 1000 and 1500, committing the second raises `furthestEnd_` beyond 1500, so the
// first is no longer the tail and truncating to 1000 is ruled out.
bool VaultRegions::IsTailLocked(const Region& region) const {
  return !region.freeRowId && held_.upper_bound(region.offset) == held_.end() && furthestEnd_ <= region.offset;
}

void VaultRegions::ReleaseLocked(const Region& region) {
  held_.erase(region.offset);
  // With nothing held, nothing can be cut off that the mark would protect.
  if (held_.empty()) furthestEnd_ = 0;
  if (observer_) observer_->RegionsHeld(held_.size());
}

void VaultRegions::GiveBack(const Region& region, File& vault, const std::filesystem::path& vaultPath,
                            database::DB& db) {
  {
    std::lock_guard lock(mu_);
    if (IsTailLocked(region)) {
      auto size = vault.Size();
      // A store that failed before writing may leave the file no longer than the offset, and then
      // nothing is cut.
      if (size && *size > static_cast<std::uint64_t>(region.offset)) {
        (void)vault.Truncate(static_cast<std::uint64_t>(region.offset));
      }
      ReleaseLocked(region);
      return;
    }
  }
  // Still held while it is overwritten, so nobody takes it meanwhile.
  (void)filestoreutils::SecurelyOverwriteFileData(vaultPath, region.offset, region.length);
  // The lock is free here because a database connection must be taken before it, not under it.
  if (!region.freeRowId) {
    // An append that others lie behind: its space is recorded as free.
    auto tx = db.Begin();
    Status recorded = tx ? filestoreutils::AddFreeSpace(*tx, region.offset, region.length) : Fail(tx.error());
    if (recorded) recorded = tx->Commit();
    if (!recorded) log.Error("failed to record the region of a failed store as free: %w", recorded.error());
  }
  std::lock_guard lock(mu_);
  // The mark rises even if recording failed, so an earlier append still held cannot truncate this
  // region away.
  if (!region.freeRowId) furthestEnd_ = std::max(furthestEnd_, region.offset + region.length);
  ReleaseLocked(region);
}

}  // namespace nivra::filestore
