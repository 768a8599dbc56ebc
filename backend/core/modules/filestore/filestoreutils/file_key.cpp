#include "backend/core/modules/filestore/filestoreutils/file_key.h"

#include <openssl/evp.h>

#include <memory>

namespace nivra::filestoreutils {

SecureBytes GenerateFileKey(std::string_view uuid, std::span<const std::uint8_t, 32> databaseKey) {
  SecureBytes key(32);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // SHA-256 on in-memory input fails only when allocation does, which the
  // caller could not recover from either.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), databaseKey.data(), databaseKey.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), uuid.data(), uuid.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), key.data(), nullptr) != 1) {
    std::abort();
  }
  return key;
}

}  // namespace nivra::filestoreutils
