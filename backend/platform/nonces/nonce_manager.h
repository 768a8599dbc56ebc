// The replay guard of the transfer endpoints: every non-empty nonce is
// accepted once. The seen nonces live in a byte-budget LRU cache made once at
// application start and kept across locks and server restarts; when the
// budget is spent the oldest nonces are forgotten first.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "backend/base/error.h"
#include "backend/platform/cache/lru_cache.h"

namespace nivra::nonces {

inline const Error ErrEmptyNonce{"nonce is of length zero"};
inline const Error ErrNonceSeen{"nonce has already been seen before"};

// Each nonce costs its length plus one byte of marker.
inline constexpr std::size_t kSeenCapacityBytes = 100'000'000;

class NonceManager {
 public:
  explicit NonceManager(std::size_t capacityBytes) : seen_(capacityBytes) {}

  // Succeeds the first time a nonce is offered, also when the nonce alone
  // exceeds the budget and so cannot be remembered. Safe from any thread; of
  // two callers offering the same new nonce at once exactly one succeeds.
  Status Add(std::string_view nonce);

 private:
  platform::LruCache seen_;
};

std::shared_ptr<NonceManager> NewNonceManager(std::size_t capacityBytes = kSeenCapacityBytes);

}  // namespace nivra::nonces
