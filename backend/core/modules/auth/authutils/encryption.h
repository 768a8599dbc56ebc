// The sealed box: AES-GCM with a fresh random 12-byte nonce in front and the
// 16-byte tag behind, no associated data. Seals the database key in the vault
// header and every file blob in the vault.
#pragma once

#include <cstddef>

#include "backend/base/bytes.h"
#include "backend/base/error.h"

namespace nivra::authutils {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
// A sealed box is this much longer than its plaintext.
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// The key selects AES-128, -192 or -256 by its length (16, 24 or 32 bytes).
Result<Bytes> EncryptData(ByteView plaintext, ByteView key);

// Fails without returning any plaintext when the box was changed, the key is
// another, or the box is shorter than kSealOverhead.
Result<SecureBytes> DecryptData(ByteView box, ByteView key);

}  // namespace nivra::authutils
