// The password on its way from the page's call text to the key service: the
// host's reading of the call, the binding table, the facade and the auth
// module. Every block the program frees is looked into; none may still hold
// the password.
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backend/app/app.h"
#include "backend/app/bindings.h"
#include "backend/base/secure_memory.h"
#include "backend/platform/bridge/page_call.h"
#include "backend/testsupport/freed_blocks.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {
namespace {

// Long enough to leave the small-string buffer, with a character that the
// page's JSON may carry escaped.
constexpr std::string_view kPassword = "correct horse battery staple \xc3\xbc";
constexpr std::string_view kPasswordEscaped = "correct horse battery staple \\u00fc";
constexpr std::string_view kWrongPassword = "correct horse battery stable \xc3\xbc";

// The test's own copy of the call text, wiped when freed like the hosts'.
using Text = std::vector<char, WipingAllocator<char>>;

constexpr std::string_view kOtherPassword = "another horse, another staple";

// {"id":..., "method": METHOD, "args": ["ARGUMENT", ...]}.
Text CallText(std::string_view method, std::initializer_list<std::string_view> arguments = {}) {
  Text text;
  text.reserve(128);
  const auto append = [&](std::string_view part) { text.insert(text.end(), part.begin(), part.end()); };
  append(R"({"id":"tok:1","method":")");
  append(method);
  append(R"(","args":[)");
  bool first = true;
  for (std::string_view argument : arguments) {
    append(first ? "\"" : ",\"");
    append(argument);
    append("\"");
    first = false;
  }
  append("]}");
  return text;
}

// As a host runs a call: read the text, answer, drop the call.
std::string Answer(const platform::bridge::Binder& binder, const Text& text) {
  auto call = platform::bridge::PageCall::Parse({text.data(), text.size()});
  if (!call) return "unreadable call";
  const auto answer = binder.call(call->Method(), call->Args());
  return answer ? "ok" : answer.error().Text();
}

TEST(PasswordMemoryTest, NoFreedBlockHoldsThePasswordOnceCreatingUnlockingAndChangingAreDone) {
  testsupport::TempHome home;
  std::shared_ptr<App> app = NewApp();
  app->Startup(std::make_shared<testsupport::RecordingContext>());
  const auto binder = BindApp(app);

  testsupport::WatchFreedBlocksFor(kPassword);
  {
    const Text created = CallText("CreatePassword", {kPassword});
    EXPECT_EQ(Answer(binder, created), "ok");
    EXPECT_EQ(Answer(binder, CallText("LockApp")), "ok");
    const Text wrong = CallText("VerifyPassword", {kWrongPassword});
    EXPECT_EQ(Answer(binder, wrong), "invalid password");
    const Text escaped = CallText("VerifyPassword", {kPasswordEscaped});
    EXPECT_EQ(Answer(binder, escaped), "ok");
    EXPECT_EQ(Answer(binder, CallText("LockApp")), "ok");
    const Text unlocked = CallText("VerifyPassword", {kPassword});
    EXPECT_EQ(Answer(binder, unlocked), "ok");
    // The password as the current one, then as the new one.
    const Text away = CallText("ChangePassword", {kPassword, kOtherPassword});
    EXPECT_EQ(Answer(binder, away), "ok");
    const Text back = CallText("ChangePassword", {kOtherPassword, kPasswordEscaped});
    EXPECT_EQ(Answer(binder, back), "ok");
    EXPECT_EQ(Answer(binder, CallText("LockApp")), "ok");
    EXPECT_EQ(Answer(binder, unlocked), "ok");
  }
  EXPECT_EQ(testsupport::StopWatchingFreedBlocks(), 0);
  app->Shutdown();
}

}  // namespace
}  // namespace nivra::app
