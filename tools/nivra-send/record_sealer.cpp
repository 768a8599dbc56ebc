/*
 * Encrypts plaintext into TLS 1.3 records under a key and IV derived from a traffic secret.
 * Sealing a record advances a sequence number that goes into its nonce; once the number reaches
 * the limit, a KeyUpdate record goes out first and the next secret takes over. Secret, IV,
 * sequence number and cipher context change together without a lock, so calls on one sealer must
 * not overlap, and records must reach the peer in the order they were sealed.
 */
#include "tools/nivra-send/record_sealer.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/tls1.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace nivra::send {
namespace {

constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kApplicationData = 23;
// A handshake message type, carried inside a record of type kHandshake, not a record type itself.
constexpr std::uint8_t kKeyUpdate = 24;
constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kTagSize = 16;

// TLS 1.3's HKDF-Expand-Label with an empty context.
bool ExpandLabel(const char* digest, std::span<const std::uint8_t> secret, std::string_view label,
                 std::span<std::uint8_t> out) {
  const std::string fullLabel = "tls13 " + std::string(label);
  // The output length in two bytes, the label's length, the label, then a zero for the empty
  // context. For a 16-byte "key" that is 00 10, 09, "tls13 key", 00.
  std::vector<std::uint8_t> info = {static_cast<std::uint8_t>(out.size() >> 8), static_cast<std::uint8_t>(out.size()),
                                    static_cast<std::uint8_t>(fullLabel.size())};
  info.insert(info.end(), fullLabel.begin(), fullLabel.end());
  info.push_back(0);

  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  // The traffic secret is already a pseudorandom key, so the extract step is left out; running it
  // would give keys the peer doesn't have.
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  const bool derived = context != nullptr && EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(context);
  return derived;
}

}  // namespace

std::unique_ptr<RecordSealer> RecordSealer::ForSuite(std::uint16_t suite, std::span<const std::uint8_t> secret,
                                                     std::uint64_t recordsPerKey) {
  std::unique_ptr<RecordSealer> sealer;
  // The suites' identifiers, low 16 bits of OpenSSL's TLS1_3_CK_* values.
  if (suite == (TLS1_3_CK_AES_128_GCM_SHA256 & 0xffff) && secret.size() == 32) {
    // The secret is as long as the suite's hash, 32 bytes here and 48 for SHA-384, while the last
    // number is the AES key's length.
    sealer.reset(new RecordSealer("SHA256", EVP_aes_128_gcm(), 16, recordsPerKey));
  } else if (suite == (TLS1_3_CK_AES_256_GCM_SHA384 & 0xffff) && secret.size() == 48) {
    sealer.reset(new RecordSealer("SHA384", EVP_aes_256_gcm(), 32, recordsPerKey));
  } else {
    return nullptr;
  }
  if (sealer->context_ == nullptr || !sealer->UseSecret(secret)) return nullptr;
  return sealer;
}

// A limit of 0 counts as 1, which puts a KeyUpdate before every data record but the first.
RecordSealer::RecordSealer(const char* digest, const EVP_CIPHER* cipher, std::size_t keyLength,
                           std::uint64_t recordsPerKey)
    : digest_(digest),
      cipher_(cipher),
      keyLength_(keyLength),
      recordsPerKey_(recordsPerKey == 0 ? 1 : recordsPerKey),
      context_(EVP_CIPHER_CTX_new()) {}

RecordSealer::~RecordSealer() {
  EVP_CIPHER_CTX_free(context_);
  OPENSSL_cleanse(secret_.data(), secret_.size());
  OPENSSL_cleanse(iv_.data(), iv_.size());
}

// Makes `secret` the current one and restarts the sequence at 0, as TLS 1.3 requires for a new
// key. The AES key is kept only in the cipher context; the local copy is wiped whether or not the
// derivation worked.
bool RecordSealer::UseSecret(std::span<const std::uint8_t> secret) {
  std::array<std::uint8_t, 32> key{};
  std::copy(secret.begin(), secret.end(), secret_.begin());
  secretLength_ = secret.size();
  const bool keyed = ExpandLabel(digest_, secret, "key", std::span(key.data(), keyLength_)) &&
                     ExpandLabel(digest_, secret, "iv", iv_) &&
                     EVP_EncryptInit_ex(context_, cipher_, nullptr, key.data(), nullptr) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  sequence_ = 0;
  return keyed;
}

std::size_t RecordSealer::Seal(std::span<const char> plaintext, std::span<char> out) {
  // Room for a KeyUpdate is demanded even when none is due, so callers needn't know the key's
  // state: 16384 bytes of plaintext need 16384 + 22 + 27 = 16433.
  if (plaintext.size() > kMaxPlaintext || out.size() < RoomFor(plaintext.size())) return 0;
  std::size_t written = 0;
  if (sequence_ >= recordsPerKey_) {
    // KeyUpdate, update_not_requested; the records after it are sealed
    // under the next secret.
    static constexpr char kUpdate[] = {static_cast<char>(kKeyUpdate), 0, 0, 1, 0};
    // Sealed before UseSecret runs, because the peer reads this record with the old key and only
    // then changes to the next.
    written = SealRecord(kHandshake, kUpdate, out);
    // A separate buffer, since the next secret is derived from secret_, which UseSecret then
    // overwrites.
    std::array<std::uint8_t, 48> next{};
    const auto nextSecret = std::span(next.data(), secretLength_);
    const bool updated = written != 0 &&
                         ExpandLabel(digest_, std::span(secret_.data(), secretLength_), "traffic upd", nextSecret) &&
                         UseSecret(nextSecret);
    OPENSSL_cleanse(next.data(), next.size());
    if (!updated) return 0;
  }
  const std::size_t record = SealRecord(kApplicationData, plaintext, out.subspan(written));
  return record == 0 ? 0 : written + record;
}

std::size_t RecordSealer::SealRecord(std::uint8_t type, std::span<const char> plaintext, std::span<char> out) {
  // The length covers the plaintext, the inner type byte and the tag, but not the header: 16384
  // bytes give 16401, written as 40 11.
  const std::size_t length = plaintext.size() + 1 + kTagSize;
  auto* header = reinterpret_cast<unsigned char*>(out.data());
  header[0] = kApplicationData;  // every protected record says so outside
  header[1] = 3;
  header[2] = 3;
  header[3] = static_cast<unsigned char>(length >> 8);
  header[4] = static_cast<unsigned char>(length);
  std::array<std::uint8_t, 12> nonce = iv_;
  // XORs the sequence number, big-endian, into the IV's last eight bytes; number 258 changes the
  // last byte by 2 and the one before it by 1. A nonce repeated under one key would break AES-GCM.
  for (int i = 0; i < 8; ++i) nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(sequence_ >> (8 * i));
  unsigned char* body = header + kHeaderSize;
  int n = 0;
  // The order is fixed: nonce, header as authenticated data (hence the null output), plaintext,
  // inner type, then the tag. The header must be complete by now, as the tag covers it. GCM's
  // output is as long as its input, so the type byte lands right after the plaintext and the tag
  // after that.
  const bool sealed =
      EVP_EncryptInit_ex(context_, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
      EVP_EncryptUpdate(context_, nullptr, &n, header, kHeaderSize) == 1 &&
      EVP_EncryptUpdate(context_, body, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptUpdate(context_, body + plaintext.size(), &n, &type, 1) == 1 &&
      EVP_EncryptFinal_ex(context_, body + plaintext.size() + 1, &n) == 1 &&
      EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_GET_TAG, kTagSize, body + plaintext.size() + 1) == 1;
  if (!sealed) return 0;
  ++sequence_;
  return kHeaderSize + length;
}

}  // namespace nivra::send
