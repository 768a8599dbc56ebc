// The cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

#include "backend/utils/genericutil/error.h"

namespace nivra::platform {

// Fills `out` from the operating system's cryptographic generator.
Status FillRandom(std::span<std::uint8_t> out);

}  // namespace nivra::platform
