/*
 * Authenticates an encrypted blob in one pass and later decrypts single chunks of it in any order.
 * CheckBlob draws a serial, runs the plaintext that OpenBlob delivers through a ChunkMac and keeps
 * one value per chunk in a BlobCheck. ReadCheckedChunk derives the cipher counter from the chunk's
 * index, decrypts that chunk and computes its value again for comparison. Both need the same
 * CheckKey, since the values depend on its secret.
 */
#include "backend/core/modules/filestore/filestoreutils/blob_check.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "backend/core/modules/filestore/filestoreutils/blob.h"
#include "backend/platform/random/random.h"

namespace nivra::filestoreutils {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kBlocksPerChunk = kCheckChunk / 16;
// GCM counts its blocks in 32 bits from 2 on.
constexpr std::uint64_t kMaxGcmBlocks = (std::uint64_t{1} << 32) - 2;

const Error ErrCipher{"cipher failure"};
const Error ErrBlobTooLong{"blob too long for its counter"};
const Error ErrNoChunk{"no such chunk"};
const Error ErrShortBlob{"blob shorter than its nonce and tag"};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

void PutBigEndian64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

// GMAC: AES-256-GCM over no plaintext, the chunk as its associated data, under
// the session's key, its nonce the check's serial and the chunk's index. It
// runs at GHASH speed, well ahead of the decryption it sits beside.
class ChunkMac {
 public:
  // The nonce length has to be set before a nonce is given. A constructor returns no Status, so a
  // failure leaves ready_ false and Start reports it.
  ChunkMac(const CheckKey& key, std::uint64_t serial) : serial_(serial) {
    if (ctx_ && EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, key.Bytes().data(), nullptr) == 1) {
      ready_ = true;
    }
  }

  // Bytes 0 to 7 of the nonce hold the serial, bytes 8 to 11 the index. The null key keeps the one
  // already set, so one ChunkMac serves chunk after chunk.
  Status Start(std::size_t index) {
    std::array<std::uint8_t, kNonceSize> nonce{};
    PutBigEndian64(nonce.data(), serial_);
    PutBigEndian32(nonce.data() + 8, static_cast<std::uint32_t>(index));
    if (!ready_ || EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce.data()) != 1) return Fail(ErrCipher);
    return Ok();
  }

  // The null output pointer makes OpenSSL take the bytes as associated data. Callers pass at most
  // one chunk, so the length fits an int.
  Status Add(ByteView bytes) {
    int out = 0;
    if (!bytes.empty() &&
        EVP_EncryptUpdate(ctx_.get(), nullptr, &out, bytes.data(), static_cast<int>(bytes.size())) != 1) {
      return Fail(ErrCipher);
    }
    return Ok();
  }

  // Nothing was encrypted, so the final call emits no bytes; the value is the GCM tag, readable
  // only after it.
  Result<ChunkValue> End() {
    int out = 0;
    std::array<std::uint8_t, kTagSize> rest{};
    ChunkValue value{};
    if (EVP_EncryptFinal_ex(ctx_.get(), rest.data(), &out) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, value.data()) != 1) {
      return Fail(ErrCipher);
    }
    return value;
  }

 private:
  std::uint64_t serial_;
  CipherContext ctx_{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
  bool ready_ = false;
};

// Rounds up to count a partial last chunk: 262145 bytes give 2 chunks, 262144 give 1, none give 0.
std::size_t ChunkCount(std::int64_t plainSize) {
  return static_cast<std::size_t>((plainSize + static_cast<std::int64_t>(kCheckChunk) - 1) /
                                  static_cast<std::int64_t>(kCheckChunk));
}

}  // namespace

Result<CheckKey> CheckKey::New() {
  SecureBytes key(32);
  if (auto drawn = platform::FillRandom(key); !drawn) return Fail(drawn.error());
  return CheckKey(std::move(key));
}

Result<BlobCheck> CheckBlob(File& vault, std::int64_t offset, std::int64_t length, ByteView fileKey,
                            const CheckKey& key) {
  BlobCheck check;
  check.offset = offset;
  check.length = length;
  check.serial = key.NextSerial();
  if (length < kBlobOverhead || offset < 0) return Fail(ErrShortBlob);
  const std::int64_t plainSize = check.PlainSize();
  // Adding one allows for a partial last block. The bound also keeps the 32-bit counter in
  // ReadCheckedChunk from wrapping.
  if (static_cast<std::uint64_t>(plainSize) / 16 + 1 > kMaxGcmBlocks) return Fail(ErrBlobTooLong);
  // The nonce the pass below authenticates is read again there; should the
  // two differ, every chunk read later decrypts to bytes of the wrong value
  // and is refused.
  if (auto read = vault.ReadExactAt(check.nonce, static_cast<std::uint64_t>(offset)); !read) return Fail(read.error());
  check.chunks.reserve(ChunkCount(plainSize));

  ChunkMac mac(key, check.serial);
  std::size_t filled = 0;  // plaintext bytes of the chunk under way
  if (auto started = mac.Start(0); !started) return Fail(started.error());
  // Stores the value at its chunk's index and starts the next MAC at once. After the last chunk
  // that MAC is simply dropped without an End.
  auto endChunk = [&]() -> Status {
    auto value = mac.End();
    if (!value) return Fail(value.error());
    check.chunks.push_back(*value);
    filled = 0;
    return mac.Start(check.chunks.size());
  };
  Status opened = OpenBlob(vault, offset, length, fileKey, [&](ByteView plain) -> Status {
    while (!plain.empty()) {
      // Pieces need not match chunk edges: with 262000 bytes filled, a piece of 1000 gives 144 to
      // this chunk and 856 to the next.
      const std::size_t take = std::min(kCheckChunk - filled, plain.size());
      if (auto added = mac.Add(plain.first(take)); !added) return added;
      filled += take;
      plain = plain.subspan(take);
      if (filled == kCheckChunk) {
        if (auto ended = endChunk(); !ended) return ended;
      }
    }
    return Ok();
  });
  // The values count only once OpenBlob has accepted the tag; before that they are dropped with
  // check.
  if (!opened) return Fail(opened.error());
  if (filled > 0) {
    if (auto ended = endChunk(); !ended) return Fail(ended.error());
  }
  if (check.chunks.size() != ChunkCount(plainSize)) return Fail(ErrCipher);
  return check;
}

Status ReadCheckedChunk(File& vault, const BlobCheck& check, ByteView fileKey, const CheckKey& key,
                        std::size_t index, SecureBytes& out) {
  // EVP reads 32 bytes from the bare key pointer, whatever its size. The index bound keeps start
  // below PlainSize, so the subtraction below cannot wrap.
  if (index >= check.chunks.size() || fileKey.size() != 32) return Fail(ErrNoChunk);
  const std::uint64_t start = static_cast<std::uint64_t>(index) * kCheckChunk;
  // The last chunk may be short: of 300000 plaintext bytes, chunk 1 starts at 262144 and has
  // 37856.
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(kCheckChunk, static_cast<std::uint64_t>(check.PlainSize()) - start));
  out.resize(size);
  if (auto read = vault.ReadExactAt(out, static_cast<std::uint64_t>(check.offset) + kNonceSize + start); !read) {
    return read;
  }

  // GCM encrypts plaintext block i under the counter block nonce || be32(i + 2).
  std::array<std::uint8_t, 16> counter{};
  std::copy(check.nonce.begin(), check.nonce.end(), counter.begin());
  // A chunk is 262144 / 16 = 16384 whole blocks, so chunk 0 starts at counter 2 and chunk 1 at
  // 16386.
  PutBigEndian32(counter.data() + kNonceSize, static_cast<std::uint32_t>(index * kBlocksPerChunk + 2));
  CipherContext ctr(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int produced = 0;
  if (!ctr || EVP_DecryptInit_ex(ctr.get(), EVP_aes_256_ctr(), nullptr, fileKey.data(), counter.data()) != 1 ||
      EVP_DecryptUpdate(ctr.get(), out.data(), &produced, out.data(), static_cast<int>(out.size())) != 1 ||
      static_cast<std::size_t>(produced) != out.size()) {
    SecureZeroMemory(out.data(), out.size());
    return Fail(ErrCipher);
  }

  ChunkMac mac(key, check.serial);
  Result<ChunkValue> value = Fail(ErrCipher);
  if (mac.Start(index) && mac.Add(out)) value = mac.End();
  // The comparison takes the same time wherever the values differ. Until it succeeds the plaintext
  // is unverified, hence the wipe.
  if (!value || CRYPTO_memcmp(value->data(), check.chunks[index].data(), kTagSize) != 0) {
    SecureZeroMemory(out.data(), out.size());
    return Fail(value ? ErrBlobChanged : value.error());
  }
  return Ok();
}

}  // namespace nivra::filestoreutils
