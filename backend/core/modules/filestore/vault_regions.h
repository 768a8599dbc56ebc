// The regions of the vault that stores hold between finding space and their
// commit. A region is reserved in memory only, so no database transaction
// stays open while a body streams in; every search for space skips what is
// reserved, so a reserved region is never handed to another store. Every
// store over one vault must share one book: the facade's, kept for its life
// and handed to every service it builds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "backend/base/error.h"
#include "backend/base/file.h"
#include "backend/core/database/database.h"
#include "backend/core/modules/filestore/store_observer.h"

namespace nivra::filestore {

struct Region {
  std::int64_t offset = 0;
  // What the region holds: the whole free region when one is reused (it is
  // never split), else exactly the blob.
  std::int64_t length = 0;
  // The free_spaces row a reused region came from; none for an append.
  std::optional<std::int64_t> freeRowId;
};

class VaultRegions {
 public:
  // `observer`, when given, outlives this.
  explicit VaultRegions(StoreObserver* observer = nullptr) : observer_(observer) {}
  VaultRegions(const VaultRegions&) = delete;
  VaultRegions& operator=(const VaultRegions&) = delete;

  // Held by a reservation while it searches and by a deletion from its
  // commit to the end of its overwrites, so that a freed region is never
  // handed out while its old bytes are still being overwritten. Order: the
  // database's connection first, then this.
  std::mutex& Lock() { return mu_; }

  // The smallest free region (lowest id among equals) of at least `needed`
  // bytes that nobody holds, else a place at the end of the vault behind
  // every region held. `conn` is the caller's, taken before the lock.
  Result<Region> Reserve(database::Conn& conn, std::int64_t needed, const std::filesystem::path& vaultPath);

  // After the region's row was committed.
  void Committed(const Region& region);

  // Takes back the region of a store that failed: an append at the end of
  // the vault is cut off again, any other region gets random bytes over what
  // the attempt wrote; an append that others now lie behind becomes a free
  // region. Only then can the region be reserved again.
  void GiveBack(const Region& region, File& vault, const std::filesystem::path& vaultPath, database::DB& db);

 private:
  // Whether nothing held or committed lies behind `region`, with mu_ held.
  bool IsTailLocked(const Region& region) const;
  void ReleaseLocked(const Region& region);

  StoreObserver* observer_;
  std::mutex mu_;
  std::map<std::int64_t, Region> held_;  // by offset
  // The end of the furthest region committed, or made free, while some
  // region was held; an append below it can no longer be cut off.
  std::int64_t furthestEnd_ = 0;
};

}  // namespace nivra::filestore
