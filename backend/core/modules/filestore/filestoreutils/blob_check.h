// A blob authenticated once and then read in any order. Opening a blob checks
// its tag only at the end, which a viewer cannot wait for at every seek; so
// one authenticating pass records, chunk by chunk, a keyed value of the
// plaintext it authenticated, and a later read of any chunk decrypts it alone
// (AES-256-CTR on GCM's own counter) and compares it with the value recorded.
// A read is thereby tied to the bytes that were read: a blob changed on disk
// after its check fails at the first chunk that changed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "backend/base/bytes.h"
#include "backend/base/error.h"
#include "backend/base/file.h"

namespace nivra::filestoreutils {

inline constexpr std::size_t kCheckChunk = 256 << 10;

// A chunk whose bytes differ from those the check authenticated.
inline const Error ErrBlobChanged{"blob changed since it was authenticated"};

// The secret the chunk values are made under: random, held for one unlocked
// session, never stored. Each check draws serial numbers from it, so that no
// two chunks anywhere share a MAC nonce.
class CheckKey {
 public:
  static Result<CheckKey> New();
  CheckKey(CheckKey&& other) noexcept : key_(std::move(other.key_)), serial_(other.serial_.load()) {}

  ByteView Bytes() const { return key_; }
  std::uint64_t NextSerial() const { return serial_.fetch_add(1) + 1; }

 private:
  explicit CheckKey(SecureBytes key) : key_(std::move(key)) {}
  SecureBytes key_;
  mutable std::atomic<std::uint64_t> serial_{0};
};

using ChunkValue = std::array<std::uint8_t, 16>;

struct BlobCheck {
  std::int64_t offset = 0;  // of the blob in the vault
  std::int64_t length = 0;  // of the blob, nonce and tag included
  std::array<std::uint8_t, 12> nonce{};
  std::uint64_t serial = 0;
  std::vector<ChunkValue> chunks;  // one per kCheckChunk plaintext bytes

  std::int64_t PlainSize() const { return length - 28; }
};

// Authenticates the whole blob (its GCM tag) and records the chunk values on
// the way; nothing of the plaintext leaves. Fails as OpenBlob does.
Result<BlobCheck> CheckBlob(File& vault, std::int64_t offset, std::int64_t length, ByteView fileKey,
                            const CheckKey& key);

// Reads chunk `index` of the checked blob from the vault, decrypts it into
// `out` (resized to the chunk's length) and compares its value with the one
// recorded: ErrBlobChanged when they differ, and `out` is wiped then.
Status ReadCheckedChunk(File& vault, const BlobCheck& check, ByteView fileKey, const CheckKey& key,
                        std::size_t index, SecureBytes& out);

}  // namespace nivra::filestoreutils
