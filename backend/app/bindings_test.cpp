#include "backend/app/bindings.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {
namespace {

using nlohmann::json;
using testsupport::RecordingContext;
using testsupport::TempHome;

// GoogleTest builds a new fixture for each test, so every test starts with its own home, context
// and App. Within one test the App is shared, and earlier calls can change what later ones answer.
class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override { app_->Startup(ctx_); }

  // "ok <result JSON>" or the error text, as the page would see it.
  std::string Call(std::string_view method, const json& args) {
    auto answer = CallBinding(*app_, method, args);
    // The "ok " prefix keeps a result apart from an error text. An empty string result, for
    // example, shows as ok followed by two quotes, not as an empty answer.
    return answer ? "ok " + answer->dump() : answer.error().Text();
  }

  // Absent until a password has been created, so its existence shows whether CreatePassword took
  // effect.
  std::filesystem::path Vault() const { return home_.DataHome() / "Nivra" / ".nvault"; }

  // Members are constructed in this order and destroyed in reverse, so the home exists before the
  // App is created and outlasts it.
  TempHome home_;
  std::shared_ptr<RecordingContext> ctx_ = std::make_shared<RecordingContext>();
  std::shared_ptr<App> app_ = NewApp();
};

// Each row ends either in a decoder message or in an answer from the operation itself, which
// proves that decoding succeeded. The number rows sit on the edges: 4294967296 and -2147483649 do
// not fit an int, 9007199254740993 is 2^53 + 1 and must not pass through a double, and
// 9223372036854775808 is one above the largest 64-bit value.
TEST_F(BindingsTest, DecodesEachDeclaredTypeAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* method;
    const char* args;
    // A std::string and not a pointer, because many rows build their text from the shared prefix
    // at run time.
    std::string expected;
  };
  const std::string parsing = "error parsing arguments: ";
  // While locked the forwarding operations answer with their absent-target
  // error, which shows that the arguments decoded and the operation ran.
  const Case cases[] = {
      // no arguments
      {"IsFirstTimeSetup", "[]", "ok true"},
      {"IsDevelopment", "[]", "ok false"},
      {"LockApp", "[]", "ok null"},
      {"GetServerPIN", "[]", R"(ok "")"},
      {"IsServerRunning", "[]", "ok false"},
      {"GetDefaultPort", "[]", "ok 53320"},
      {"IsFirstTimeSetup", "[1]", parsing + "expected 0 arguments, got 1"},
      {"LockApp", "{}", parsing + "arguments must be an array, got an object"},
      // string
      {"CreatePassword", R"(["abc"])", "password must be at least 6 characters"},
      {"CreatePassword", "[]", parsing + "expected 1 argument, got 0"},
      {"CreatePassword", "[12345678]", parsing + "argument 1: expected a string, got a number"},
      {"CreatePassword", "[null]", parsing + "argument 1: expected a string, got null"},
      {"VerifyPassword", R"(["a", "b"])", parsing + "expected 1 argument, got 2"},
      {"AcceptTransfer", R"(["session"])", "transfer service not initialized"},
      {"RejectTransfer", "[[]]", parsing + "argument 1: expected a string, got an array"},
      {"StopTransfer", "[]", parsing + "expected 1 argument, got 0"},
      // int
      {"StartServer", "[53320]", "server service not initialized"},
      {"StartServer", "[53320.0]", "server service not initialized"},
      {"StartServer", R"(["53320"])", parsing + "argument 1: expected an integer, got a string"},
      {"StartServer", "[1.5]", parsing + "argument 1: expected an integer, got the fraction 1.5"},
      {"StartServer", "[4294967296]", parsing + "argument 1: 4294967296 is out of range for a 32-bit integer"},
      {"StartServer", "[-2147483649]", parsing + "argument 1: -2147483649 is out of range for a 32-bit integer"},
      {"StartServer", "[true]", parsing + "argument 1: expected an integer, got a boolean"},
      // int64
      {"GetFilesInFolder", "[3]", "file service not initialized"},
      {"GetFilesInFolder", "[9007199254740993]", "file service not initialized"},
      {"GetFilesInFolder", "[-9223372036854775808]", "file service not initialized"},
      {"GetFilesInFolder", R"(["3"])", parsing + "argument 1: expected an integer, got a string"},
      {"GetFilesInFolder", "[2.5]", parsing + "argument 1: expected an integer, got the fraction 2.5"},
      {"GetFilesInFolder", "[9223372036854775808]",
       parsing + "argument 1: 9223372036854775808 is out of range for a 64-bit integer"},
      {"GetFilesInFolder", "[1e300]", parsing + "argument 1: 1e+300 is out of range for a 64-bit integer"},
      // list of int64
      {"ExportFiles", "[[1, 2]]", "file service not initialized"},
      {"ExportFiles", "[[]]", "file service not initialized"},
      {"ExportFiles", "[null]", "file service not initialized"},
      {"DeleteFiles", "[[4]]", "file service not initialized"},
      {"DeleteFolders", "[[4]]", "file service not initialized"},
      {"ExportFiles", R"([[1, "2"]])", parsing + "argument 1: element 2: expected an integer, got a string"},
      {"DeleteFiles", "[[1, 2.5]]", parsing + "argument 1: element 2: expected an integer, got the fraction 2.5"},
      {"DeleteFolders", "[{}]", parsing + "argument 1: expected an array of integers, got an object"},
      {"DeleteFolders", "[7]", parsing + "argument 1: expected an array of integers, got a number"},
      // two lists
      {"ExportZipFolders", "[[1], [2]]", "file service not initialized"},
      {"ExportZipFolders", "[null, null]", "file service not initialized"},
      {"ExportZipFolders", "[[1]]", parsing + "expected 2 arguments, got 1"},
      {"ExportZipFolders", R"([[1], "x"])", parsing + "argument 2: expected an array of integers, got a string"},
      // an integer and two booleans
      {"SetLockSettings", "[1441, true, true]", "idle lock must be 0 to 1440 minutes"},
      {"SetLockSettings", "[-1, false, false]", "idle lock must be 0 to 1440 minutes"},
      {"SetLockSettings", "[5, 1, true]", parsing + "argument 2: expected a boolean, got a number"},
      {"SetLockSettings", R"([5, true, "no"])", parsing + "argument 3: expected a boolean, got a string"},
      {"SetLockSettings", "[5, true]", parsing + "expected 3 arguments, got 2"},
      {"ReportActivity", "[]", "ok null"},
      // not bound
      {"Startup", "[]", R"(unknown method "Startup")"},
  };
  // The rows share one App and run in order. The password given to CreatePassword is too short to
  // be accepted, so no row unlocks the App and the later "not initialized" answers hold.
  for (const Case& c : cases) {
    // The method and its arguments are added to the failure message, since the line number alone
    // would not tell which row failed.
    EXPECT_EQ(Call(c.method, json::parse(c.args)), c.expected) << c.method << " " << c.args;
  }
}

// The argument order differs from the printed order: the call takes minutes, desktop, suspend,
// while the JSON keys come out sorted, with suspend before desktop. The two flags get different
// values so that swapping them would show.
TEST_F(BindingsTest, LockSettingsGoThroughTheSettingsFileInThePageKeys) {
  // The values before anything has been set: 10 minutes and both flags on.
  EXPECT_EQ(Call("GetLockSettings", json::array()),
            R"(ok {"idleLockMinutes":10,"lockBeforeSuspend":true,"lockWithDesktop":true})");
  // Zero is the lowest number of minutes accepted. False goes to lockWithDesktop and true to
  // lockBeforeSuspend.
  EXPECT_EQ(Call("SetLockSettings", json::parse("[0, false, true]")), "ok null");
  EXPECT_EQ(Call("GetLockSettings", json::array()),
            R"(ok {"idleLockMinutes":0,"lockBeforeSuspend":true,"lockWithDesktop":false})");
}

// Covers both ways to be refused before the call, a wrong count and a wrong type, and then looks
// for side effects.
TEST_F(BindingsTest, ArgumentsThatDoNotDecodeLeaveTheOperationUnrun) {
  // The first argument alone would be a valid password, so a call that ignored the extra one would
  // create the vault.
  EXPECT_EQ(Call("CreatePassword", json::parse(R"(["correct horse", "extra"])")),
            "error parsing arguments: expected 1 argument, got 2");
  EXPECT_EQ(Call("CreatePassword", json::parse("[42]")),
            "error parsing arguments: argument 1: expected a string, got a number");
  EXPECT_FALSE(std::filesystem::exists(Vault()));
  EXPECT_EQ(Call("IsFirstTimeSetup", json::array()), "ok true");

  // The counterpart to the checks above: a well-formed call does create the vault at this path, so
  // its absence earlier was meaningful.
  EXPECT_EQ(Call("CreatePassword", json::parse(R"(["correct horse"])")), "ok null");
  EXPECT_TRUE(std::filesystem::exists(Vault()));
}

// Compares the check with the real call. An accepted row only has to answer "ok", while a refused
// row must give the same text from both.
TEST_F(BindingsTest, CheckingArgumentsAnswersAsTheCallWouldWithoutRunningIt) {
  struct Case {
    const char* method;
    const char* args;
    std::string expected;  // "ok" or the error text
  };
  const std::string parsing = "error parsing arguments: ";
  const Case cases[] = {
      {"CreatePassword", R"(["correct horse"])", "ok"},
      {"CreatePassword", "[42]", parsing + "argument 1: expected a string, got a number"},
      {"LockApp", "{}", parsing + "arguments must be an array, got an object"},
      {"StartServer", "[53320.0]", "ok"},
      {"StartServer", "[4294967296]", parsing + "argument 1: 4294967296 is out of range for a 32-bit integer"},
      {"GetFilesInFolder", "[-9223372036854775808]", "ok"},
      {"GetFilesInFolder", "[1e300]", parsing + "argument 1: 1e+300 is out of range for a 64-bit integer"},
      {"ExportZipFolders", "[null, [3]]", "ok"},
      {"ExportZipFolders", R"([[1], [2, "x"]])", parsing + "argument 2: element 2: expected an integer, got a string"},
      {"DeleteFolders", "[[1], [2]]", parsing + "expected 1 argument, got 2"},
      {"Startup", "[]", R"(unknown method "Startup")"},
  };
  for (const Case& c : cases) {
    auto checked = CheckBindingArguments(c.method, json::parse(c.args));
    EXPECT_EQ(checked ? "ok" : checked.error().Text(), c.expected) << c.method << " " << c.args;
    // Only refused rows are also called. Calling the accepted ones would run them, and
    // CreatePassword would then create the vault that must be absent below.
    if (!checked) {
      EXPECT_EQ(Call(c.method, json::parse(c.args)), c.expected) << c.method << " " << c.args;
    }
  }
  // Checked, not run: no vault was created.
  EXPECT_FALSE(std::filesystem::exists(Vault()));
  EXPECT_EQ(Call("IsFirstTimeSetup", json::array()), "ok true");
}

// The order matters: the password has to exist and the App has to be locked before a wrong and
// then the right password are tried.
TEST_F(BindingsTest, AWrongPasswordAnswersWithExactlyTheErrorText) {
  // ASSERT stops the test here, because the later answers mean nothing without a password.
  ASSERT_EQ(Call("CreatePassword", json::parse(R"(["correct horse"])")), "ok null");
  ASSERT_EQ(Call("LockApp", json::array()), "ok null");
  // The operation's error arrives as it is, without the parsing prefix or any other addition.
  EXPECT_EQ(Call("VerifyPassword", json::parse(R"(["wrong horse"])")), "invalid password");
  EXPECT_EQ(Call("VerifyPassword", json::parse(R"(["correct horse"])")), "ok null");
  // Creating the password ended the first-time state, and locking did not bring it back.
  EXPECT_EQ(Call("IsFirstTimeSetup", json::array()), "ok false");
}

TEST_F(BindingsTest, PublishesWhetherEachOperationHasAResult) {
  std::map<std::string, bool> published;
  for (const auto& op : BoundOperations()) published[op.name] = op.returnsValue;
  const std::map<std::string, bool> expected{
      {"IsFirstTimeSetup", true},     {"IsDevelopment", true},      {"CreatePassword", false},
      {"VerifyPassword", false},      {"ChangePassword", false},    {"LockApp", false},
      {"GetDefaultPort", true},       {"GetLocalIPs", true},        {"GetLockSettings", true},
      {"SetLockSettings", false},     {"ReportActivity", false},
      {"StartServer", false},         {"StopServer", false},        {"GetServerPIN", true},       {"RenewPin", false},
      {"IsServerRunning", true},      {"ConfirmRegistration", false}, {"RejectRegistration", false},
      {"GetStoredFolders", true},     {"GetFilesInFolder", true},   {"ExportFiles", true},
      {"ExportZipFolders", true},     {"DeleteFiles", false},       {"DeleteFolders", false},
      {"AcceptTransfer", false},      {"RejectTransfer", false},    {"StopTransfer", false},
  };
  EXPECT_EQ(published, expected);

  auto binder = BindApp(app_);
  EXPECT_EQ(binder.operations.size(), expected.size());
  auto answer = binder.call("IsDevelopment", json::array());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json(false));
}

TEST(BindingsEncodingTest, ListingsUseThePageKeysAndNullForNoElements) {
  EXPECT_EQ(EncodeFolders({}).dump(), "null");
  EXPECT_EQ(EncodeFolders({{7, "Holiday", "2025-03-07T14:05:09Z", 2}}).dump(),
            R"([{"fileCount":2,"id":7,"name":"Holiday","timestamp":"2025-03-07T14:05:09Z"}])");
  EXPECT_EQ(EncodeFilesInFolder({"Received Files", {}}).dump(), R"({"files":null,"folderName":"Received Files"})");
  EXPECT_EQ(EncodeFilesInFolder({"Holiday", {{9, "a.jpg", "image/jpeg", "2025-03-07T14:05:09Z", 1536}}}).dump(),
            R"({"files":[{"id":9,"mimeType":"image/jpeg","name":"a.jpg","previewKind":"image","size":1536,)"
            R"("timestamp":"2025-03-07T14:05:09Z"}],"folderName":"Holiday"})");
}

}  // namespace
}  // namespace nivra::app
