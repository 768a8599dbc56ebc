/*
 * Checks PageCall::Parse from both sides and WipeStrings on its own. Accepted texts are decoded
 * twice, by Parse and by nlohmann's json::parse, and compared part by part, so no expected value
 * is written by hand; refused texts need only give nothing. The wipe is judged by reading the
 * strings' buffers up to their capacity.
 */
#include "backend/platform/bridge/page_call.h"

#include <gtest/gtest.h>

namespace nivra::platform::bridge {
namespace {

using nlohmann::json;

// The reader must decode every call exactly as nlohmann's own parser reads
// the same text: the hosts and the bindings were written against it.
TEST(PageCallTest, DecodesCallsAsTheJsonParserDoes) {
  // The edges matter here: 18446744073709551615 is the largest unsigned 64-bit integer, while
  // 18446744073709551616 is one more and is read as a floating-point number. In the last text, f4
  // 8f bf bf is U+10FFFF, the highest code point, and e0 a0 80 is U+0800, the lowest that takes
  // three bytes.
  const std::vector<std::string> texts{
      R"({"id":"tok:1","method":"VerifyPassword","args":["pass word"]})",
      R"({"method":"LockApp"})",
      R"( { "method" : "M" , "args" : [ ] , "id" : 7 } )",
      R"({"method":"M","args":["\"\\\/\b\f\n\r\t","\u00e9\u20AC\ud83d\ude00","é€😀","a\u0000b"]})",
      R"({"method":"M","args":[0,-1,18446744073709551615,-9223372036854775808,1.5,-2e3,3.0,1E+2,18446744073709551616]})",
      R"({"method":"M","args":[true,false,null,{"k":[1,{"deep":["x"]}]},[[]]],"extra":"ignored"})",
      R"({"method":"first","method":"M","args":["repeated keys keep the last"]})",
      "{\"method\":\"M\",\"args\":[\"\xf4\x8f\xbf\xbf\",\"\xe0\xa0\x80\"]}",
  };
  for (const std::string& text : texts) {
    const json expected = json::parse(text);
    auto call = PageCall::Parse(text);
    ASSERT_TRUE(call) << text;
    EXPECT_EQ(call->Method(), expected["method"].get<std::string>()) << text;
    EXPECT_EQ(call->Args(), expected.value("args", json::array())) << text;
    EXPECT_EQ(call->HasId(), expected.contains("id")) << text;
    // Without an id both sides are null, so HasId above is what tells a missing id from an
    // explicit null.
    EXPECT_EQ(call->Id(), expected.value("id", json())) << text;
    // The kinds of numbers the bindings tell apart.
    for (std::size_t i = 0; i < expected.value("args", json::array()).size(); ++i) {
      // Equality alone would miss this: nlohmann compares numbers across kinds, so 3.0 equals 3
      // and only the type shows that a float became an integer.
      EXPECT_EQ(call->Args()[i].type(), expected["args"][i].type()) << text << " #" << i;
    }
  }
}

TEST(PageCallTest, RefusesWhatIsNotACall) {
  // The last text is well-formed JSON, 100 arrays deep, so it is refused for its depth alone.
  const std::vector<std::string> texts{
      "",
      "[]",
      R"("method")",
      R"({"args":[]})",
      R"({"method":1})",
      R"({"method":"M"} x)",
      R"({"method":"M",})",
      R"({"method":"M","args":[1,]})",
      R"({"method":"M","args":["unterminated]})",
      "{\"method\":\"M\",\"args\":[\"a\tb\"]}",           // a raw control character
      R"({"method":"M","args":["\ud83d"]})",              // a high surrogate alone
      R"({"method":"M","args":["\ude00"]})",              // a low surrogate alone
      R"({"method":"M","args":["\x41"]})",                // not a JSON escape
      R"({"method":"M","args":["\u12g4"]})",
      "{\"method\":\"M\",\"args\":[\"\xc0\x80\"]}",       // an overlong form
      "{\"method\":\"M\",\"args\":[\"\xed\xa0\x80\"]}",   // a surrogate in UTF-8
      "{\"method\":\"M\",\"args\":[\"\xf4\x90\x80\x80\"]}",  // above U+10FFFF
      "{\"method\":\"M\",\"args\":[\"\xe2\x82\"]}",       // a cut sequence
      R"({"method":"M","args":[01]})",
      R"({"method":"M","args":[-]})",
      R"({"method":"M","args":[tru]})",
      R"({"method":"M","args":[NaN]})",
      R"({"method":"M" "args":[]})",
      std::string(R"({"method":"M","args":)") + std::string(100, '[') + std::string(100, ']') + "}",
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(PageCall::Parse(text)) << text;
  }
}

TEST(PageCallTest, WipeStringsZeroesEveryStringOverItsCapacity) {
  json value = json::parse(R"({"a":["short", {"b":"a string well past the small-string buffer"}], "n": 5})");
  // These references are read again after the wipe, so WipeStrings has to overwrite the strings in
  // place.
  std::string& shortText = value["a"][0].get_ref<std::string&>();
  std::string& longText = value["a"][1]["b"].get_ref<std::string&>();
  WipeStrings(value);
  EXPECT_EQ(std::string(shortText.data(), shortText.capacity()), std::string(shortText.capacity(), '\0'));
  EXPECT_EQ(std::string(longText.data(), longText.capacity()), std::string(longText.capacity(), '\0'));
  EXPECT_EQ(value["n"], 5);
}

}  // namespace
}  // namespace nivra::platform::bridge
