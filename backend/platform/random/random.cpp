#include "backend/platform/random/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace nivra::platform {

Status FillRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      return Fail(Error("random source failed: " + std::to_string(ERR_get_error())));
    }
    out = out.subspan(chunk);
  }
  return Ok();
}

Result<std::uint64_t> RandomBelow(std::uint64_t bound) {
  if (bound == 0) return Fail(Error("random bound must be positive"));
  // Draws at or above the largest multiple of `bound` would favour the small
  // results; they are drawn again.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  while (true) {
    std::uint64_t draw = 0;
    if (auto filled = FillRandom({reinterpret_cast<std::uint8_t*>(&draw), sizeof draw}); !filled) {
      return Fail(filled.error());
    }
    if (draw < limit) return draw % bound;
  }
}

}  // namespace nivra::platform
