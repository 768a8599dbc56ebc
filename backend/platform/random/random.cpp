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

}  // namespace nivra::platform
