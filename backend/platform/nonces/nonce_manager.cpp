/*
 * Decides whether a nonce is new with a single insert-if-absent call, so no gap between lookup and
 * insertion can admit it twice.
 */
#include "backend/platform/nonces/nonce_manager.h"

namespace nivra::nonces {

Status NonceManager::Add(std::string_view nonce) {
  if (nonce.empty()) return Fail(ErrEmptyNonce);
  if (seen_.InsertIfAbsent(nonce, "\x01") == platform::LruCache::Insert::kPresent) {
    return Fail(ErrNonceSeen);
  }
  return Ok();
}

std::shared_ptr<NonceManager> NewNonceManager(std::size_t capacityBytes) {
  return std::make_shared<NonceManager>(capacityBytes);
}

}  // namespace nivra::nonces
