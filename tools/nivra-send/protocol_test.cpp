/*
 * Checks the protocol helpers and the progress text as plain functions, without a network or a
 * receiver. Most tests walk a table of inputs with the expected result and print the input on a
 * failure. The parser tables hold mainly answers that must be refused, because a sender that
 * accepted them would go on with an unusable identifier.
 */
#include "tools/nivra-send/protocol.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <set>

#include "tools/nivra-send/progress.h"

namespace nivra::send {
namespace {

TEST(QueryEscape, EscapesAllButUnreservedCharacters) {
  // Covers the unreserved set unchanged, the base64 characters "+", "/" and "=", the query's own
  // separators, "%" itself, a two-byte UTF-8 letter escaped byte by byte, and the empty value.
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b/c==", "a%2Bb%2Fc%3D%3D"},
      {"one two", "one%20two"},
      {"x&y=z?#%", "x%26y%3Dz%3F%23%25"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(QueryEscape(raw), escaped) << raw;
}

TEST(NewNonce, IsFreshBase64OfThirtyTwoBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto nonce = NewNonce();
    ASSERT_TRUE(nonce);
    ASSERT_EQ(nonce->size(), 44u);
    // 44 characters decode to 44 / 4 * 3 = 33 bytes, so 48 leave room to spare.
    unsigned char decoded[48];
    // EVP_DecodeBlock counts the padding as zero bytes: 33 for 32 + "=".
    ASSERT_EQ(EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(nonce->data()), 44), 33) << *nonce;
    seen.insert(*nonce);
  }
  // A set drops duplicates, so 64 entries mean that no nonce came twice.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(ParseTransmissions, NeedsOneForEveryAnnouncedFile) {
  const std::vector<OutgoingFile> files = {OutgoingFile{.path = "a", .id = "a", .name = "a", .size = 1, .fileType = "t", .sha256 = "s"},
                                           OutgoingFile{.path = "b", .id = "b", .name = "b", .size = 1, .fileType = "t", .sha256 = "s"}};
  // The second case swaps the entries to show that order is irrelevant. The refused ones miss a
  // file, leave a transmission empty, give it as a number, use an object for the list, or are no
  // object at all.
  const std::pair<const char*, bool> cases[] = {
      {R"({"files":[{"id":"a","transmissionId":"1"},{"id":"b","transmissionId":"2"}]})", true},
      {R"({"files":[{"id":"b","transmissionId":"2"},{"id":"a","transmissionId":"1"}]})", true},
      {R"({"files":[{"id":"a","transmissionId":"1"}]})", false},
      {R"({"files":[{"id":"a","transmissionId":"1"},{"id":"b","transmissionId":""}]})", false},
      {R"({"files":[{"id":"a","transmissionId":1},{"id":"b","transmissionId":"2"}]})", false},
      {R"({"files":{}})", false},
      {R"([])", false},
      {"not json", false},
  };
  for (const auto& [body, ok] : cases) {
    auto parsed = ParseTransmissions(body, files);
    EXPECT_EQ(parsed.has_value(), ok) << body;
    // Looks the values up by identifier, which proves that the swapped answer was not matched by
    // position.
    if (parsed) {
      EXPECT_EQ(parsed->at("a"), "1");
      EXPECT_EQ(parsed->at("b"), "2");
    }
  }
}

TEST(ParseSessionId, NeedsNonEmptyText) {
  EXPECT_EQ(ParseSessionId(R"({"sessionId":"s-1"})").value_or(""), "s-1");
  // Empty text, a wrong type, a missing key, a wrong container and an empty body must each fail
  // without an exception.
  for (const char* body : {R"({"sessionId":""})", R"({"sessionId":7})", R"({})", "[]", ""}) {
    EXPECT_FALSE(ParseSessionId(body)) << body;
  }
}

TEST(Progress, ShowsBytesPercentageAndSpeed) {
  using std::chrono::seconds;
  EXPECT_EQ(FormatBytes(0), "0 B");
  // 1023 is the last count shown in plain bytes; 1536 is 1.5 * 1024.
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(FormatBytes(50ull << 20), "50.0 MiB");
  EXPECT_EQ(FormatBytes(3ull << 30), "3.0 GiB");

  // 10 of 40 MiB is a quarter, so 6 of 24 cells are filled, and 10 MiB in 2 seconds make 5.0
  // MiB/s.
  EXPECT_EQ(FormatProgressLine(2, 5, "a.bin", 10ull << 20, 40ull << 20, seconds(2)),
            "[2/5] a.bin [######------------------] 10.0 MiB / 40.0 MiB  25%  5.0 MiB/s");
  // With no time elapsed the speed is shown as 0 instead of being divided by zero.
  EXPECT_EQ(FormatProgressLine(1, 1, "b", 0, 100, seconds(0)),
            "[1/1] b [------------------------] 0 B / 100 B  0%  0 B/s");
  EXPECT_EQ(FormatProgressLine(1, 1, "b", 100, 100, seconds(1)),
            "[1/1] b [########################] 100 B / 100 B  100%  100 B/s");
}

}  // namespace
}  // namespace nivra::send
