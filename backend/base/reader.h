// A byte stream read once, front to back: an upload's body, a test's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "backend/base/error.h"

namespace nivra {

class Reader {
 public:
  virtual ~Reader() = default;
  // Fills up to buffer.size() bytes; 0 means the end of the stream.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace nivra
