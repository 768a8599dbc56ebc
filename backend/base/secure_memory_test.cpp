#include "backend/base/secure_memory.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace nivra {
namespace {

TEST(SecureZeroMemoryTest, WipesTheWholeCapacityNotOnlyTheLength) {
  std::vector<std::uint8_t> buffer(64, 0xAB);
  buffer.resize(8);  // the tail keeps its bytes in the same allocation
  ASSERT_GE(buffer.capacity(), 64u);
  SecureZeroMemory(buffer);
  const std::uint8_t* data = buffer.data();
  EXPECT_TRUE(std::all_of(data, data + buffer.capacity(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace nivra
