// Lower-case hexadecimal text of bytes (digests, fingerprints, raw keys),
// and the value of one hexadecimal digit of either case.
#pragma once

#include <string>

#include "backend/base/bytes.h"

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

// 0 to 15, or -1 for a character that is not a hexadecimal digit.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string HexLower(ByteView bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  AppendHex(text, bytes);
  return text;
}

}  // namespace nivra
