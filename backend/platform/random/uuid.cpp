/*
 * Draws sixteen random bytes, overwrites six of their bits with the version and variant, and
 * writes them as dashed hexadecimal.
 */
#include "backend/platform/random/uuid.h"

#include <array>
#include <cstdint>

#include "backend/platform/random/random.h"

namespace nivra::platform {

Result<std::string> NewUUID() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = FillRandom(bytes); !filled) return Fail(filled.error());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give groups of 8-4-4-4-12 digits: 32 digits and 4 dashes, the 36
    // characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace nivra::platform
