// The edges of Range parsing that a stored file cannot show cheaply: empty
// files, numbers past 64 bits, blanks and case. The ranges of a real file,
// byte for byte, are the content route's test.
#include <gtest/gtest.h>

#include "backend/platform/contenthttp/contentserve/byte_range.h"

namespace nivra::contentserve {
namespace {

using Kind = RangeRequest::Kind;

TEST(ParseRangeTest, EdgesOfTheHeader) {
  struct Case {
    const char* header;
    std::int64_t size;
    RangeRequest expected;
  };
  const Case cases[] = {
      {"", 0, {Kind::kWhole, {0, 0}}},
      {"bytes=0-", 0, {Kind::kUnsatisfiable, {0, 0}}},
      {"bytes=-5", 0, {Kind::kUnsatisfiable, {0, 0}}},
      {"  BYTES = 2-3", 10, {Kind::kWhole, {0, 10}}},
      {"  Bytes=2-3 ", 10, {Kind::kPart, {2, 2}}},
      {"bytes= 4 - 6 ,7-8", 10, {Kind::kPart, {4, 3}}},
      {"bytes=-", 10, {Kind::kWhole, {0, 10}}},
      {"bytes=", 10, {Kind::kWhole, {0, 10}}},
      {"bytes=+1-2", 10, {Kind::kWhole, {0, 10}}},
      {"bytes=0x1-2", 10, {Kind::kWhole, {0, 10}}},
      {"bytes=99999999999999999999-", 10, {Kind::kWhole, {0, 10}}},
      {"bytes=0-99999999999999999999", 10, {Kind::kWhole, {0, 10}}},
      {"bytes=0-9223372036854775807", 10, {Kind::kPart, {0, 10}}},
      {"bytes=9-9", 10, {Kind::kPart, {9, 1}}},
      {"bytes=10-10", 10, {Kind::kUnsatisfiable, {0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRange(c.header, c.size), c.expected) << '"' << c.header << "\" of " << c.size;
  }
}

}  // namespace
}  // namespace nivra::contentserve
