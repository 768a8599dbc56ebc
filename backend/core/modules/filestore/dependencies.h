// What a file store is made with besides its database and key, as a
// database engine is given its environment: the product's unless a test or
// a tool brings its own.
#pragma once

#include <functional>
#include <memory>

#include "backend/base/error.h"
#include "backend/base/file.h"
#include "backend/core/modules/filestore/store_observer.h"
#include "backend/core/modules/filestore/vault_regions.h"

namespace nivra::filestore {

struct Dependencies {
  // The regions held by stores in flight. Every store over one vault shares
  // one book; copies of these dependencies share it, so a store made from
  // them is never handed a region another one still holds.
  std::shared_ptr<VaultRegions> regions = std::make_shared<VaultRegions>();
  // Brings what was written to the vault to the disk, before any row may
  // point at it.
  std::function<Status(File&)> syncVault = [](File& vault) { return vault.DataSync(); };
  // Told of the work in flight; outlives every store made with it. The
  // product has none. The book reports to the observer it was made with.
  StoreObserver* observer = nullptr;
};

}  // namespace nivra::filestore
