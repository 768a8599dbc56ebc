/*
 * Seals and opens AES-GCM boxes through OpenSSL's EVP interface. Both directions check key length
 * and message size before doing any work, take a keyed context from NewContext, and pass the whole
 * message in a single update call. The final call then completes the tag when sealing, or checks
 * it when opening.
 */
#include "backend/core/modules/auth/authutils/encryption.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "backend/platform/random/random.h"

namespace nivra::authutils {
namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const Error ErrKeySize{"invalid key size"};
const Error ErrBoxTooShort{"ciphertext too short"};
const Error ErrAuthentication{"message authentication failed"};
const Error ErrCipher{"cipher failure"};
const Error ErrTooLarge{"message too large"};

// Null marks an unsupported key length; callers turn it into ErrKeySize.
const EVP_CIPHER* GcmFor(std::size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return nullptr;
  }
}

Result<CipherContext> NewContext(ByteView key, ByteView nonce, bool encrypt) {
  const EVP_CIPHER* cipher = GcmFor(key.size());
  if (cipher == nullptr) return Fail(ErrKeySize);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded, since the length decides how many nonce bytes are read. The final -1 keeps
  // the direction set by the first call.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1) != 1) {
    return Fail(ErrCipher);
  }
  return ctx;
}

}  // namespace

Result<Bytes> EncryptData(ByteView plaintext, ByteView key) {
  if (GcmFor(key.size()) == nullptr) return Fail(ErrKeySize);
  // EVP takes lengths as int, so a larger size would not survive the cast below.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX)) return Fail(ErrTooLarge);
  // A 5-byte plaintext gives 33 bytes: nonce at 0-11, ciphertext at 12-16, tag at 17-32.
  Bytes box(kNonceSize + plaintext.size() + kTagSize);
  std::span<std::uint8_t> nonce(box.data(), kNonceSize);
  if (auto drawn = platform::FillRandom(nonce); !drawn) return Fail(drawn.error());

  auto ctx = NewContext(key, nonce, true);
  if (!ctx) return Fail(ctx.error());
  int written = 0;
  int finalWritten = 0;
  std::uint8_t* out = box.data() + kNonceSize;
  // The tag can be fetched only after the final call. GCM adds no padding, so the tag's place
  // follows from the plaintext size.
  if (EVP_EncryptUpdate(ctx->get(), out, &written, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx->get(), out + written, &finalWritten) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          box.data() + kNonceSize + plaintext.size()) != 1) {
    return Fail(ErrCipher);
  }
  return box;
}

Result<SecureBytes> DecryptData(ByteView box, ByteView key) {
  if (GcmFor(key.size()) == nullptr) return Fail(ErrKeySize);
  // Keeps the subtractions below from wrapping. A box of exactly 28 bytes passes and holds an
  // empty plaintext.
  if (box.size() < kSealOverhead) return Fail(ErrBoxTooShort);
  if (box.size() - kSealOverhead > static_cast<std::size_t>(INT_MAX)) return Fail(ErrTooLarge);
  ByteView nonce = box.first(kNonceSize);
  ByteView ciphertext = box.subspan(kNonceSize, box.size() - kSealOverhead);
  ByteView tag = box.last(kTagSize);

  auto ctx = NewContext(key, nonce, false);
  if (!ctx) return Fail(ctx.error());
  SecureBytes plaintext(ciphertext.size());
  int written = 0;
  int finalWritten = 0;
  // The bytes written here are still unauthenticated; the expected tag must be set before the
  // final call compares it.
  if (EVP_DecryptUpdate(ctx->get(), plaintext.data(), &written, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    return Fail(ErrCipher);
  }
  if (EVP_DecryptFinal_ex(ctx->get(), plaintext.data() + written, &finalWritten) != 1) {
    // The storage is wiped as it is freed, so nothing unauthenticated survives.
    return Fail(ErrAuthentication);
  }
  return plaintext;
}

}  // namespace nivra::authutils
