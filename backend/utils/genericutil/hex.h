// Lower-case hexadecimal text of bytes: digests, fingerprints, raw keys.
#pragma once

#include <string>

#include "backend/utils/genericutil/bytes.h"

namespace nivra {

// Appends two digits per byte, high digit first, to `out` (which may be a
// string with a wiping allocator when the bytes are a key).
template <typename String>
void AppendHex(String& out, ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

inline std::string HexLower(ByteView bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  AppendHex(text, bytes);
  return text;
}

}  // namespace nivra
