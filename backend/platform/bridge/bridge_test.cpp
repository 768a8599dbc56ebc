/*
 * Pins the exact text the page receives: answers, repaired strings and the start-up script,
 * compared as serialised strings so that key names and layout count.
 */
#include "backend/platform/bridge/bridge.h"

#include <gtest/gtest.h>

namespace nivra::platform::bridge {
namespace {

TEST(BridgeTest, AnswersCarryTheResultOrExactlyTheErrorText) {
  const Error wrongPassword{"invalid password"};
  EXPECT_EQ(Dump(AnswerJson(Result<nlohmann::json>(nlohmann::json::array({1, 2})))), R"({"result":[1,2]})");
  // A null result keeps its key, so an operation without a value still reads as a success.
  EXPECT_EQ(Dump(AnswerJson(Result<nlohmann::json>(nullptr))), R"({"result":null})");
  EXPECT_EQ(Dump(AnswerJson(Fail(wrongPassword))), R"({"error":"invalid password"})");
}

TEST(BridgeTest, DumpRepairsTextThatIsNotUtf8) {
  // A peer may announce a file name in any bytes; the page still gets JSON.
  const std::string name = "photo\xff.jpg";
  // The byte 0xFF cannot occur in UTF-8 and comes out as EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(Dump(nlohmann::json{{"fileName", name}}), "{\"fileName\":\"photo\xEF\xBF\xBD.jpg\"}");
}

TEST(BridgeTest, RuntimeScriptAppliesThePageRuntimeToTransportAndOperations) {
  const std::string script =
      RuntimeScript("myTransport", {{"IsFirstTimeSetup", true}, {"LockApp", false}});
  EXPECT_NE(script.find("window, \"nivra\""), std::string::npos) << "the runtime itself is embedded";
  EXPECT_TRUE(script.ends_with(
      "(\nmyTransport,\n"
      R"([{"name":"IsFirstTimeSetup","returnsValue":true},{"name":"LockApp","returnsValue":false}]);)"
      "\n"));
}

}  // namespace
}  // namespace nivra::platform::bridge
