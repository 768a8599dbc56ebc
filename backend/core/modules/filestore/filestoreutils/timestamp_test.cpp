/*
 * Checks which stored time texts ToRfc3339 converts and which it refuses.
 */
#include "backend/core/modules/filestore/filestoreutils/timestamp.h"

#include <gtest/gtest.h>

namespace nivra::filestoreutils {
namespace {

TEST(TimestampTest, DatabaseTimesBecomeRfc3339) {
  // The fraction is copied digit for digit, so .250 keeps its zero. The date alone is shorter than
  // the 19 characters required, and text left after the seconds is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"2025-03-07 14:05:09", "2025-03-07T14:05:09Z"},
      {"2025-03-07 14:05:09.250", "2025-03-07T14:05:09.250Z"},
      {"2025-03-07T14:05:09Z", "2025-03-07T14:05:09Z"},
      {"2025-03-07", std::nullopt},
      {"yesterday at noon", std::nullopt},
      {"2025-03-07 14:05:09 trailing", std::nullopt},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(ToRfc3339(stored), expected) << stored;
}

}  // namespace
}  // namespace nivra::filestoreutils
