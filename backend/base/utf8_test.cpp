#include "backend/base/utf8.h"

#include <gtest/gtest.h>

namespace nivra {
namespace {

// Both ends of each length, against the bytes the standard gives for them.
TEST(AppendUtf8, EachLengthAtBothEnds) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code, bytes] : cases) {
    std::string out = "x";
    AppendUtf8(out, code);
    EXPECT_EQ(out, "x" + std::string(bytes)) << std::hex << static_cast<std::uint32_t>(code);
  }
}

}  // namespace
}  // namespace nivra
