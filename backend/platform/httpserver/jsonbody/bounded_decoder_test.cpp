/*
 * Checks DecodeStringMembers from outside: which values it returns, which error it gives and how
 * much it allocates. The tables hold ordinary, malformed and oversized bodies, and the limit tests
 * sit on both sides of kMaxStretch and kMaxDepth. The last test compares the measured allocation
 * with DecodeCost, the figure that callers reserve from a budget before decoding.
 */
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"

#include <gtest/gtest.h>

#include "backend/testsupport/largest_allocation.h"

namespace nivra::jsonbody {
namespace {

// Gives `depth` arrays inside each other around `inner`: Nested(2, "1") is [[1]].
std::string Nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(DecodeStringMembers, ReadsTheNamedStringsAndIgnoresEverythingElse) {
  const struct {
    std::string text;
    std::vector<std::string> values;  // empty: refused as malformed
  } cases[] = {
      {R"({"pin":"123456","nonce":"n"})", {"123456", "n"}},
      {R"({"nonce":"n","pin":null})", {"", "n"}},
      {R"({})", {"", ""}},
      {R"({"pin":"1","x":{"pin":"2","y":[1,{"nonce":3}]},"nonce":"é\u00e9"})", {"1", "é\u00e9"}},
      {R"({"pin":"1","pin":"2"})", {"2", ""}},
      {R"({"pin":5,"pin":"2"})", {"2", ""}},
      {R"({"pin":"2","pin":5})", {}},
      {R"({"pin":5})", {}},
      {R"({"pin":true})", {}},
      {R"({"pin":["1"]})", {}},
      {R"({"pin":{}})", {}},
      {R"(["pin"])", {}},
      {R"("pin")", {}},
      {R"(7)", {}},
      {R"({"pin":"1"} x)", {}},
      {R"({"pin":"1")", {}},
      {"{\"pin\":\"\xff\"}", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeStringMembers(c.text, {"pin", "nonce"});
    // Only a vector without elements means refusal. The body {} expects two empty strings, which
    // is a successful result.
    if (c.values.empty()) {
      EXPECT_TRUE(!decoded && decoded.error() == ErrMalformed) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded) << c.text;
    std::vector<std::string> expected = c.values;
    expected[1] = expected[1] == "é\\u00e9" ? "éé" : expected[1];
    EXPECT_EQ(*decoded, expected) << c.text;
  }
}

TEST(DecodeStringMembers, RefusesStretchesTheParserWouldBufferWhole) {
  const std::string stretch(kMaxStretch, ' ');
  const std::string refused[] = {
      R"({"pin":")" + std::string(kMaxStretch, 'a') + R"("})",
      R"({"pin":"1","x":)" + std::string(kMaxStretch, '1') + "}",
      R"({"pin":"1","x":[)" + stretch + "]}",
      [] {
        // Brackets and commas start no token, so all these empty objects belong to the stretch
        // that began at "x".
        std::string s = R"({"x":[)";
        while (s.size() < kMaxStretch + 10) s += "{},";
        return s + "{}]}";
      }(),
  };
  for (const auto& text : refused) {
    auto decoded = DecodeStringMembers(text, {"pin"});
    EXPECT_TRUE(!decoded && decoded.error() == ErrBeyondLimits) << text.substr(0, 20);
  }
  // Just within: a string with its quotes and the comma after it; a number
  // and the blanks after it.
  auto decoded = DecodeStringMembers(R"({"pin":")" + std::string(kMaxStretch - 3, 'a') + R"(","x":1,)" +
                                         std::string(kMaxStretch - 2, ' ') + R"("nonce":"n"})",
                                     {"pin", "nonce"});
  // Both stretches are exactly 65536 bytes: 65533 letters with two quotes and a comma, then a
  // digit, a comma and 65534 blanks.
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)[0].size(), kMaxStretch - 3);
  EXPECT_EQ((*decoded)[1], "n");
}

TEST(DecodeStringMembers, StopsAtTheFirstLevelBeyondTheLimit) {
  // The object is one level and the arrays add 31, which makes the 32 allowed. The arrays are
  // skipped, yet their depth counts.
  const std::string atLimit = R"({"x":)" + Nested(kMaxDepth - 1) + R"(,"pin":"1"})";
  auto decoded = DecodeStringMembers(atLimit, {"pin"});
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)[0], "1");
  const std::string beyond = R"({"x":)" + Nested(kMaxDepth) + "}";
  decoded = DecodeStringMembers(beyond, {"pin"});
  EXPECT_TRUE(!decoded && decoded.error() == ErrBeyondLimits);
  // Stopped at the first level too deep: the rest is never read.
  decoded = DecodeStringMembers(R"({"x":)" + Nested(kMaxDepth) + "this is not JSON", {"pin"});
  // ErrBeyondLimits instead of ErrMalformed shows that the parser did not get as far as the
  // trailing words. The scan before it passes over them too, but measures only lengths.
  EXPECT_TRUE(!decoded && decoded.error() == ErrBeyondLimits);
}

// The bodies that cost a tree parser tens of times their size.
TEST(DecodeStringMembers, CostsASmallMultipleOfItsTextWhateverTheShape) {
  constexpr std::size_t kSize = 1 << 20;
  // Like the nested arrays, this text has a stretch of brackets far above kMaxStretch and is
  // refused before parsing. The empty objects below hold a key each, which starts a new stretch,
  // so they do reach the parser.
  std::string emptyArrays = R"({"x":[)";
  while (emptyArrays.size() < kSize) emptyArrays += "[],";
  emptyArrays += "[]]}";
  std::string emptyObjects = R"({"x":[)";
  while (emptyObjects.size() < kSize) emptyObjects += R"({"a":{}},)";
  emptyObjects += "{}]}";
  std::string members = "{";
  for (int i = 0; members.size() < kSize; ++i) members += "\"m" + std::to_string(i) + "\":0,";
  members += R"("pin":"1"})";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"nested arrays", Nested(kSize / 2)},
      {"empty arrays", emptyArrays},
      {"empty objects", emptyObjects},
      {"members", members},
      {"long strings", [] {
         // The 16 bytes taken off leave room for the quotes and the comma, so each string stays
         // within one allowed stretch.
         std::string s = "{";
         while (s.size() < kSize) s += R"("pin":")" + std::string(kMaxStretch - 16, 'a') + "\",";
         return s + "\"x\":0}";
       }()},
      {"escaped strings", [] {
         std::string s = "{";
         while (s.size() < kSize) {
           s += R"("nonce":")";
           // 10000 escapes of six bytes make 60000 bytes of text, under the 65536 limit, and
           // decode to 20000 bytes of UTF-8.
           for (int i = 0; i < 10000; ++i) s += "\\u00e9";
           s += "\",";
         }
         return s + "\"x\":0}";
       }()},
      {"one short string", R"({"pin":"abcdefghijklmnopqrstuvwxyz"})"},
  };
  for (const auto& c : cases) {
    testsupport::ResetPeakAllocation();
    auto decoded = DecodeStringMembers(c.text, {"pin", "nonce"});
    // Either outcome will do here, since the subject is the memory used on the way to it.
    EXPECT_TRUE(decoded || decoded.error() == ErrBeyondLimits) << c.name;
    std::size_t growth = testsupport::PeakAllocationGrowth();
    // For the short body of 36 bytes the bound is 4 * 36 + 5 * 36 = 324 bytes; above kMaxStretch
    // the second term stays at 5 * 65536.
    EXPECT_LE(growth, DecodeCost(c.text.size())) << c.name << ": " << growth << " bytes for " << c.text.size();
  }
}

}  // namespace
}  // namespace nivra::jsonbody
