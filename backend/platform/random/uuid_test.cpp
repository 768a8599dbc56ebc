/*
 * Draws many identifiers from NewUUID and checks them two ways: the first test checks the shape of
 * each text, the second collects the characters seen at each position to show that the free digits
 * really vary. Both share the same position helpers, counted over the 36-character text with its
 * hyphens.
 */
#include "backend/platform/random/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace nivra::platform {
namespace {

constexpr std::size_t kVersionAt = 14;
constexpr std::size_t kVariantAt = 19;

bool IsHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

TEST(UuidTest, TextIsLowerCaseVersion4WithTheRfcVariant) {
  for (int i = 0; i < 1000; ++i) {
    auto id = NewUUID();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 36u) << *id;
    for (std::size_t pos = 0; pos < id->size(); ++pos) {
      char c = (*id)[pos];
      if (IsHyphenPosition(pos)) {
        ASSERT_EQ(c, '-') << *id;
      } else {
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
      }
    }
    EXPECT_EQ((*id)[kVersionAt], '4') << *id;
    // The variant fixes the top two bits of this digit to 10, leaving 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find((*id)[kVariantAt]), std::string::npos) << *id;
  }
}

TEST(UuidTest, EveryFreeDigitVaries) {
  // A digit stuck at one value over 400 draws means bits that are not random
  // (a half-filled buffer, an over-wide mask), not chance.
  std::vector<std::set<char>> seen(36);
  std::set<std::string> distinct;
  for (int i = 0; i < 400; ++i) {
    std::string id = NewUUID().value();
    distinct.insert(id);
    for (std::size_t pos = 0; pos < id.size(); ++pos) seen[pos].insert(id[pos]);
  }
  EXPECT_EQ(distinct.size(), 400u);
  for (std::size_t pos = 0; pos < 36; ++pos) {
    if (IsHyphenPosition(pos) || pos == kVersionAt) continue;
    // Two free bits give 4 values here, four free bits give 16 elsewhere.
    std::size_t want = pos == kVariantAt ? 4 : 16;
    EXPECT_EQ(seen[pos].size(), want) << "position " << pos;
  }
}

}  // namespace
}  // namespace nivra::platform
