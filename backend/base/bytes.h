// Byte strings: plain ones, views, and ones that held secrets.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "backend/base/secure_memory.h"

namespace nivra {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Keys and file contents: the storage is zeroed before it is given back to
// the heap, whichever way the vector dies or grows.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace nivra
