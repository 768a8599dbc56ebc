#include "backend/platform/random/random.h"

#include <gtest/gtest.h>

#include <array>

namespace nivra::platform {
namespace {

TEST(RandomBelowTest, ZeroBoundIsRefusedAndOneBoundAlwaysGivesZero) {
  EXPECT_FALSE(RandomBelow(0));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(RandomBelow(1).value(), 0u);
}

TEST(RandomBelowTest, DecimalDigitsComeOutEvenly) {
  constexpr int kDraws = 100'000;
  std::array<int, 10> counts{};
  for (int i = 0; i < kDraws; ++i) {
    auto digit = RandomBelow(10);
    ASSERT_TRUE(digit);
    ASSERT_LT(*digit, 10u);
    ++counts[*digit];
  }
  // 10,000 expected per digit with a standard deviation of about 95: six of
  // them either way is a fault, not bad luck.
  for (int digit = 0; digit < 10; ++digit) {
    EXPECT_NEAR(counts[digit], kDraws / 10, 600) << "digit " << digit;
  }
}

TEST(RandomBelowTest, BoundJustAboveHalfTheRangeStaysInRange) {
  // Here almost half of all draws are rejected; every result must still fall
  // below the bound.
  const std::uint64_t bound = (std::uint64_t{1} << 63) + 1;
  bool sawUpperHalf = false;
  for (int i = 0; i < 200; ++i) {
    auto value = RandomBelow(bound);
    ASSERT_TRUE(value);
    ASSERT_LT(*value, bound);
    sawUpperHalf |= *value >= (std::uint64_t{1} << 62);
  }
  EXPECT_TRUE(sawUpperHalf);
}

}  // namespace
}  // namespace nivra::platform
