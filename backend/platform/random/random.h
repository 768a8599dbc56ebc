// The cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

#include "backend/base/error.h"

namespace nivra::platform {

// Fills `out` from the operating system's cryptographic generator.
Status FillRandom(std::span<std::uint8_t> out);

// A uniformly distributed integer in [0, bound), drawn from the same source
// (the server's PIN digits). A zero bound is refused.
Result<std::uint64_t> RandomBelow(std::uint64_t bound);

}  // namespace nivra::platform
