#include "backend/core/modules/server/receiver_fixture.h"
#include "backend/utils/jsonbody/request_body.h"

namespace nivra::registration {
namespace {

using server::testing::ReceiverTest;

class RegistrationTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    registrationTiming_.decisionWait = std::chrono::milliseconds(800);
    StartReceiver();
  }

  std::string WrongPin() { return server_->GetPIN() == "000000" ? "111111" : "000000"; }
};

TEST_F(RegistrationTest, PingAnswersOkAndTellsThePage) {
  auto response = Send("POST", "/api/v1/ping", "ignored body");
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(response.headers["content-type"], "application/json");
  auto event = ctx_->WaitForEvent("ping-received");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["message"], "Device attempting to connect");
  EXPECT_EQ(event->payload["state"], "waiting");
  EXPECT_TRUE(event->payload["timestamp"].is_number_integer());
}

TEST_F(RegistrationTest, MalformedRegistrationsAreRefusedAtOnce) {
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases{
      {"not json", 400, "Invalid request format\n"},
      {"[1,2]", 400, "Invalid request format\n"},
      {R"({"pin": 123456, "nonce": "n"})", 400, "Invalid request format\n"},
      {R"({"pin": "123456"})", 400, "Missing required parameters\n"},
      {R"({"pin": "", "nonce": "n"})", 400, "Missing required parameters\n"},
      {R"({"pin": null, "nonce": "n"})", 400, "Missing required parameters\n"},
      {std::string(5 << 10, ' '), 400, "Failed to read request body\n"},
      {R"({"pin":"123456","nonce":"n","x":)" + std::string(40, '[') + std::string(40, ']') + "}", 400,
       "Invalid request format\n"},
  };
  for (const auto& [body, status, text] : cases) {
    auto response = Send("POST", "/api/v1/register", body);
    EXPECT_EQ(response.status, status) << body.substr(0, 40);
    EXPECT_EQ(response.body, text) << body.substr(0, 40);
  }
  EXPECT_EQ(CountEvents("register-request-received"), 0u);
}

TEST_F(RegistrationTest, BodiesWaitForTheSharedBudgetAndAreRefusedWhenItStaysSpent) {
  jsonbody::ByteBudget& budget = jsonbody::SharedBodyBudget();
  auto spent = budget.Open();
  ASSERT_TRUE(spent.Grow(budget.Capacity() - budget.InUse()));
  auto waiting = std::async(std::launch::async, [&] {
    testsupport::HttpsClient own(port_);
    return own.Send("POST", "/api/v1/register", "[1]");
  });
  while (budget.Waiting() == 0) std::this_thread::yield();
  spent.Shrink(spent.Size());
  auto answered = waiting.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 400u);
  EXPECT_EQ(answered->body, "Invalid request format\n");

  ASSERT_TRUE(spent.Grow(budget.Capacity() - budget.InUse()));
  auto refused = Send("POST", "/api/v1/register", R"({"pin":"123456","nonce":"n"})");
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, "Server busy\n");
  EXPECT_EQ(refused.headers["retry-after"], "1");
  EXPECT_EQ(CountEvents("register-request-received"), 0u);
}

TEST_F(RegistrationTest, ConfirmedCorrectPinGivesASession) {
  std::string session = Register();
  EXPECT_EQ(session.size(), 36u);
  EXPECT_TRUE(registrationService_->SessionIsValid(session));
  auto event = ctx_->WaitForEvent("register-request-received");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["message"], "Sender is requesting to register");
  EXPECT_EQ(event->payload["state"], "confirm");
}

TEST_F(RegistrationTest, WrongPinIsAnsweredOnlyWhenTheUserDecidesOrTimeRunsOut) {
  Status confirmed;
  auto answered = RegisterWith(WrongPin(), "n1", [&] { confirmed = registrationHandler_->ConfirmRegistration(); });
  EXPECT_EQ(answered.status, 401u);
  EXPECT_EQ(answered.body, "Invalid PIN\n");
  ASSERT_FALSE(confirmed);
  EXPECT_EQ(confirmed.error(), ErrInvalidPin);

  auto rejected = RegisterWith(server_->GetPIN(), "n2", [&] { EXPECT_TRUE(registrationHandler_->RejectRegistration()); });
  EXPECT_EQ(rejected.status, 401u);

  auto timedOut = RegisterWith(server_->GetPIN(), "n3", [] {});
  EXPECT_EQ(timedOut.status, 408u);
  EXPECT_EQ(timedOut.body, "Registration timeout\n");
  EXPECT_EQ(registrationHandler_->ConfirmRegistration().error(), ErrConfirmation);
  EXPECT_EQ(registrationHandler_->RejectRegistration().error(), ErrRejectRegistration);
}

TEST_F(RegistrationTest, ANonceGetsThreeWrongPins) {
  for (int i = 0; i < 3; ++i) {
    auto response = RegisterWith(WrongPin(), "same", [&] {
      EXPECT_EQ(registrationHandler_->ConfirmRegistration().error(), ErrInvalidPin);
    });
    EXPECT_EQ(response.status, 401u);
  }
  auto blocked = RegisterWith(server_->GetPIN(), "same", [&] {
    EXPECT_EQ(registrationHandler_->ConfirmRegistration().error(), ErrTooManyAttempts);
  });
  EXPECT_EQ(blocked.status, 401u);
  EXPECT_FALSE(Register().empty());
}

TEST_F(RegistrationTest, TenWrongPinsBlockThePinUntilTheNextStart) {
  for (int i = 0; i < kAttemptsPerPin; ++i) {
    EXPECT_EQ(registrationService_->CreateSession(WrongPin(), "fresh-" + std::to_string(i)).error(), ErrInvalidPin);
  }
  EXPECT_EQ(registrationService_->CreateSession(server_->GetPIN(), "another").error(), ErrTooManyAttempts);

  ASSERT_TRUE(server_->Stop(ctx_));
  ASSERT_TRUE(server_->Start(0));
  EXPECT_TRUE(registrationService_->CreateSession(server_->GetPIN(), "after restart"));
}

TEST_F(RegistrationTest, AnOlderRequestTimingOutKeepsTheNewerOne) {
  auto first = std::async(std::launch::async, [&] {
    testsupport::HttpsClient own(port_);
    return own.Send("POST", "/api/v1/register", R"({"pin":"1","nonce":"older"})");
  });
  ASSERT_TRUE(ctx_->WaitForEvent("register-request-received"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto second = RegisterWith(server_->GetPIN(), "newer", [&] {
    // The older one times out while the newer one waits.
    EXPECT_EQ(first.get()->status, 408u);
    EXPECT_TRUE(registrationHandler_->ConfirmRegistration());
  });
  EXPECT_EQ(second.status, 200u);
}

TEST_F(RegistrationTest, SessionsOutliveAServerRestartAndEndOneByOne) {
  std::string a = Register();
  std::string b = Register();
  ASSERT_TRUE(server_->Stop(ctx_));
  ASSERT_TRUE(server_->Start(0));
  EXPECT_TRUE(registrationService_->SessionIsValid(a));
  registrationService_->ForgetSession(a);
  EXPECT_FALSE(registrationService_->SessionIsValid(a));
  EXPECT_TRUE(registrationService_->SessionIsValid(b));
  registrationService_->Lock();
  EXPECT_FALSE(registrationService_->SessionIsValid(b));
}

TEST(SessionExpiryTest, EachSessionExpiresOnItsOwn) {
  auto service = NewService(nullptr, Timing{std::chrono::seconds(1), std::chrono::milliseconds(300)});
  service->SetPINCode("123456");
  auto first = service->CreateSession("123456", "a");
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto second = service->CreateSession("123456", "b");
  ASSERT_TRUE(second);
  // Forgetting the first does not stop the second from expiring.
  service->ForgetSession(*first);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(service->SessionIsValid(*second));
}

}  // namespace
}  // namespace nivra::registration
