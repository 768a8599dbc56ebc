// Seals TLS 1.3 application-data records for the write direction of a
// session whose handshake OpenSSL did: straight from the caller's bytes into
// the buffer that goes to the socket. OpenSSL's own write path copies every
// byte into its record buffer first, and that buffer then has to be copied
// again into the gathering buffer; for an upload those two copies cost the
// sender about a sixth of its time.
//
// Only the AES-GCM suites are sealed here (every other suite stays with
// OpenSSL). Once a sealer writes for a session, OpenSSL must never write in
// it again: its sequence number would repeat one of ours under the same key.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace nivra::send {

class RecordSealer {
 public:
  // The most plaintext one record carries, and what sealing adds to it (the
  // header, the inner content type and the tag).
  static constexpr std::size_t kMaxPlaintext = 16384;
  static constexpr std::size_t kOverhead = 5 + 1 + 16;
  // A KeyUpdate message in a record of its own.
  static constexpr std::size_t kKeyUpdateRecord = 5 + kOverhead;
  // Records sealed under one key before it is updated: well inside what
  // AES-GCM allows under one key in TLS 1.3.
  static constexpr std::uint64_t kRecordsPerKey = std::uint64_t{1} << 24;

  // For the suite's two-byte identifier and the client's application
  // traffic secret; null for a suite sealed elsewhere or a secret of the
  // wrong size.
  static std::unique_ptr<RecordSealer> ForSuite(std::uint16_t suite, std::span<const std::uint8_t> secret,
                                                std::uint64_t recordsPerKey = kRecordsPerKey);
  ~RecordSealer();
  RecordSealer(const RecordSealer&) = delete;
  RecordSealer& operator=(const RecordSealer&) = delete;

  // Room in `out` that sealing `size` bytes of plaintext may take.
  static constexpr std::size_t RoomFor(std::size_t size) { return size + kOverhead + kKeyUpdateRecord; }

  // Writes the records that carry `plaintext` (at most kMaxPlaintext bytes)
  // to the front of `out`, which has RoomFor(plaintext.size()) bytes at
  // least: one record, or two when the key is due for its update first.
  // How many bytes were written; 0 if sealing failed.
  std::size_t Seal(std::span<const char> plaintext, std::span<char> out);

 private:
  RecordSealer(const char* digest, const EVP_CIPHER* cipher, std::size_t keyLength, std::uint64_t recordsPerKey);
  bool UseSecret(std::span<const std::uint8_t> secret);
  std::size_t SealRecord(std::uint8_t type, std::span<const char> plaintext, std::span<char> out);

  const char* digest_;  // HKDF's hash, by OpenSSL's name
  const EVP_CIPHER* cipher_;
  const std::size_t keyLength_;
  const std::uint64_t recordsPerKey_;
  EVP_CIPHER_CTX* context_ = nullptr;
  std::array<std::uint8_t, 48> secret_{};
  std::size_t secretLength_ = 0;
  std::array<std::uint8_t, 12> iv_{};
  std::uint64_t sequence_ = 0;
};

}  // namespace nivra::send
