// Files for the sender's tests: contents that differ from file to file and
// from place to place, and their digest computed in one call, independent
// of the streaming code under test.
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <string>

#include "backend/base/hex.h"

namespace nivra::send::testing {

inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 167 + seed * 13 + (i >> 9)) & 0xff);
  return data;
}

inline std::string Sha256(const std::string& data) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sum);
  return HexLower(ByteView(sum, sizeof sum));
}

}  // namespace nivra::send::testing
