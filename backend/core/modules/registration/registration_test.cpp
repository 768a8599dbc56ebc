/*
 * Exercises registration by PIN, first over HTTPS against a running receiver and then on the
 * service alone. Requests come from different loopback addresses so that limits per address and
 * the line of pending requests see separate peers, while the test or a background page gives the
 * user's decisions. Recorded events tell the test when a request has joined the line, which fixes
 * the order of concurrent requests. The service tests replace real waiting with a manual clock and
 * real peers with made-up addresses.
 */
#include <atomic>

#include "backend/core/modules/server/testing/receiver_fixture.h"
#include "backend/platform/httpserver/jsonbody/request_body.h"
#include "backend/testsupport/no_new_threads.h"

namespace nivra::registration {
namespace {

using server::testing::ReceiverTest;

// Decides every registration the way the page does in QR mode: one
// confirmation for each "register-request-received", as each arrives.
class ConfirmingPage {
 public:
  // The thread owns its own references to the context and the handler, so both outlive its last
  // pass through the loop.
  ConfirmingPage(std::shared_ptr<testsupport::RecordingContext> ctx, std::shared_ptr<Handler> handler)
      : thread_([this, ctx = std::move(ctx), handler = std::move(handler)] {
          // `seen` is the index of the next event to answer, so each event is confirmed once, and
          // one recorded before the page looked is still found. The short wait of 20 ms lets the
          // loop notice `stop_` when no event comes.
          for (std::size_t seen = 0; !stop_;) {
            if (ctx->WaitForEvent("register-request-received", seen, std::chrono::milliseconds(20))) {
              ++seen;
              (void)handler->ConfirmRegistration();
            }
          }
        }) {}
  ~ConfirmingPage() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before `thread_`, because members are initialized in that order and the thread reads
  // this flag as soon as it starts.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Starts a receiver for each test and sends registrations whose source address the test chooses.
class RegistrationTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    StartReceiver();
  }

  // The two candidates differ, so one of them is always unlike the PIN just read. The PIN is read
  // anew at each call because enough wrong guesses replace it.
  std::string WrongPin() { return server_->GetPIN() == "000000" ? "111111" : "000000"; }

  // A register request from the loopback address `source`, on a connection
  // of its own.
  testsupport::HttpResponse RegisterFrom(const std::string& source, const std::string& pin) {
    // A client of its own for each call lets several threads register at once, each bound to its
    // own source address.
    testsupport::HttpsClient own(port_);
    own.SetSourceAddress(source);
    // The counter gives each request a fresh nonce, so the limit on wrong PINs per nonce does not
    // interfere with tests about addresses or the line.
    auto response = own.Send("POST", "/api/v1/register",
                             nlohmann::json{{"pin", pin}, {"nonce", "n-" + std::to_string(++sent_)}}.dump());
    // A request that got no answer yields a default response, leaving it to the caller's check of
    // status or body to report it.
    return response ? *response : testsupport::HttpResponse{};
  }

  // Takes the nonce from the caller, so that several attempts can share one and run into its
  // limit.
  testsupport::HttpResponse RegisterFromWithNonce(const std::string& source, const std::string& pin,
                                                  const std::string& nonce) {
    testsupport::HttpsClient own(port_);
    own.SetSourceAddress(source);
    auto response = own.Send("POST", "/api/v1/register", nlohmann::json{{"pin", pin}, {"nonce", nonce}}.dump());
    return response ? *response : testsupport::HttpResponse{};
  }

  // `std::launch::async` puts the request on another thread, leaving the test free to decide it.
  // The arguments are copied into the task, and the PIN is the one the caller read, even if it
  // changes before the request arrives.
  std::future<testsupport::HttpResponse> RegisterFromAsync(const std::string& source, const std::string& pin) {
    return std::async(std::launch::async, [this, source, pin] { return RegisterFrom(source, pin); });
  }

  // `n` is the last byte of an IPv4 address, so it must stay within 255; the highest one used
  // below is 250.
  static std::string Loopback(int n) { return "127.0.0." + std::to_string(n); }

  std::atomic<int> sent_ = 0;  // requests of RegisterFrom, from any thread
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
  // The number given as "pin" fails decoding, while an absent, null or empty member arrives as an
  // empty string and fails the later check for missing parameters. The 5120 spaces exceed the body
  // limit of 4096 bytes and so fail while being read. The last case nests 40 arrays in a member
  // nobody asked for, which is refused all the same.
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
  // Takes all that is left of the shared budget, so the next request body has to wait for room.
  ASSERT_TRUE(spent.Grow(budget.Capacity() - budget.InUse()));
  auto waiting = std::async(std::launch::async, [&] {
    testsupport::HttpsClient own(port_);
    return own.Send("POST", "/api/v1/register", "[1]");
  });
  while (budget.Waiting() == 0) std::this_thread::yield();
  // Released only after the loop above has seen a waiter, otherwise the request might find room at
  // once and the wait would go untested.
  spent.Shrink(spent.Size());
  auto answered = waiting.get();
  ASSERT_TRUE(answered);
  // The 400 shows that the body was read and decoded after its wait: "[1]" is JSON but not an
  // object with members.
  EXPECT_EQ(answered->status, 400u);
  EXPECT_EQ(answered->body, "Invalid request format\n");

  // This time the budget stays taken, so the same endpoint must give up waiting and answer 503
  // with a hint when to retry.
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
  // The registration is over by now, but events stay recorded and can still be looked up.
  auto event = ctx_->WaitForEvent("register-request-received");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["message"], "Sender is requesting to register");
  EXPECT_EQ(event->payload["state"], "confirm");
}

// A wrong PIN is answered as it arrives, as it was after the user's
// decision, and nothing of it reaches the dialog: the page only hears that a
// device tried one.
TEST_F(RegistrationTest, AWrongPinIsAnsweredAtOnceAndNeverReachesTheUser) {
  auto answered = RegisterFrom(Loopback(2), WrongPin());
  EXPECT_EQ(answered.status, 401u);
  EXPECT_EQ(answered.body, "Invalid PIN\n");
  EXPECT_EQ(CountEvents("register-request-received"), 0u);
  auto told = ctx_->WaitForEvent("pin-wrong");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->payload["message"], "A device tried a wrong PIN");
  EXPECT_TRUE(told->payload["timestamp"].is_number_integer());
  // Nothing waits in line to be decided.
  EXPECT_EQ(registrationHandler_->ConfirmRegistration().error(), ErrConfirmation);

  // The contrast to the wrong PIN: a right PIN that the user rejects gets a 401 too, yet adds no
  // "pin-wrong" event, so the count stays at the one from before.
  auto rejected = RegisterWith(server_->GetPIN(), "n2", [&] { EXPECT_TRUE(registrationHandler_->RejectRegistration()); });
  EXPECT_EQ(rejected.status, 401u);
  EXPECT_EQ(CountEvents("pin-wrong"), 1u);
}

// A decision wait short enough to run out while the test looks on, doing
// nothing.
class RegistrationTimeoutTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    // Must come before `StartReceiver`, since the handler copies its timing when it is built. This
    // is why the class derives from `ReceiverTest` directly and not from `RegistrationTest`, whose
    // `SetUp` already starts the receiver.
    registrationTiming_.decisionWait = std::chrono::milliseconds(300);
    StartReceiver();
  }
};

TEST_F(RegistrationTimeoutTest, AnUndecidedRegistrationTimesOutAndCannotBeDecidedLater) {
  auto timedOut = RegisterWith(server_->GetPIN(), "n3", [] {});
  EXPECT_EQ(timedOut.status, 408u);
  EXPECT_EQ(timedOut.body, "Registration timeout\n");
  // The request left the line when its wait ran out, so both decisions find the line empty and
  // fail, each with its own error.
  EXPECT_EQ(registrationHandler_->ConfirmRegistration().error(), ErrConfirmation);
  EXPECT_EQ(registrationHandler_->RejectRegistration().error(), ErrRejectRegistration);
}

TEST_F(RegistrationTest, ANonceGetsThreeWrongPins) {
  for (int i = 0; i < 3; ++i) {
    auto response = RegisterFromWithNonce(Loopback(2), WrongPin(), "same");
    EXPECT_EQ(response.status, 401u);
    EXPECT_EQ(response.body, "Invalid PIN\n");
  }
  // The fourth attempt carries the right PIN and is still refused, which shows that the nonce is
  // blocked and not merely the guess wrong. No event follows, so it never joined the line.
  auto blocked = RegisterFromWithNonce(Loopback(2), server_->GetPIN(), "same");
  EXPECT_EQ(blocked.status, 401u);
  EXPECT_EQ(CountEvents("register-request-received"), 0u);
  EXPECT_FALSE(Register().empty());
}

TEST_F(RegistrationTest, AStrangersWrongPinsRefuseOnlyItsOwnAddress) {
  {
    // Confirms whatever reaches the line, so the right PIN sent from the second address below gets
    // its session. The scope ends the page's thread before the server is stopped.
    ConfirmingPage page(ctx_, registrationHandler_);
    for (int i = 0; i < kAttemptsPerAddress; ++i) {
      auto response = RegisterFrom(Loopback(2), WrongPin());
      EXPECT_EQ(response.status, 401u);
      EXPECT_EQ(response.body, "Invalid PIN\n");
    }
    // Refused before the page hears of it, even with the right PIN.
    std::size_t heard = CountEvents("register-request-received");
    // Were the address not refused, the page would confirm this request and it would come back
    // with 200 instead of hanging.
    auto refused = RegisterFrom(Loopback(2), server_->GetPIN());
    EXPECT_EQ(refused.status, 401u);
    EXPECT_EQ(refused.body, "too many invalid attempts\n");
    EXPECT_EQ(CountEvents("register-request-received"), heard);

    auto user = RegisterFrom(Loopback(3), server_->GetPIN());
    EXPECT_EQ(user.status, 200u) << user.body;
  }
  // A start forgives every address.
  ASSERT_TRUE(server_->Stop(ctx_));
  ASSERT_TRUE(server_->Start(0));
  // Starting on port 0 lets the system pick a port, so the old number no longer holds.
  port_ = static_cast<std::uint16_t>(server_->ListeningPort());
  EXPECT_FALSE(registrationService_->AddressIsRefused(Loopback(2)));
}

TEST_F(RegistrationTest, AHundredWrongPinsDrawANewPinAndTellThePage) {
  ConfirmingPage page(ctx_, registrationHandler_);
  const std::string old = server_->GetPIN();
  const std::string wrong = old == "000000" ? "111111" : "000000";
  for (int i = 0; i < kAttemptsPerPin; ++i) {
    // Checked just before the last guess, so a PIN replaced one guess too early is caught as well
    // as one replaced too late.
    if (i == kAttemptsPerPin - 1) {
      EXPECT_EQ(CountEvents("pin-changed"), 0u);
    }
    // The division moves on to the next address as soon as one has used up its attempts. A refused
    // address is answered 401 before its PIN is checked, so staying on one address would pass this
    // line but never reach the limit for the PIN.
    EXPECT_EQ(RegisterFrom(Loopback(2 + i / kAttemptsPerAddress), wrong).status, 401u);
  }
  auto changed = ctx_->WaitForEvent("pin-changed");
  ASSERT_TRUE(changed);
  const std::string drawn = server_->GetPIN();
  EXPECT_EQ(changed->payload, nlohmann::json({{"pin", drawn}}));
  ASSERT_EQ(drawn.size(), 6u);
  EXPECT_EQ(drawn.find_first_not_of("0123456789"), std::string::npos);
  ASSERT_NE(drawn, old);

  // Both requests use addresses outside the range of the loop, so only the PIN decides: the old
  // one fails, and the new one is confirmed by the page.
  EXPECT_EQ(RegisterFrom(Loopback(100), old).status, 401u);
  EXPECT_EQ(RegisterFrom(Loopback(101), drawn).status, 200u);
  EXPECT_EQ(CountEvents("pin-changed"), 1u);
}

TEST_F(RegistrationTest, TheUserGetsInWhileWrongPinsStreamFromOtherAddresses) {
  ConfirmingPage page(ctx_, registrationHandler_);
  std::atomic<bool> stop = false;
  std::atomic<int> wrongSent = 0;
  std::vector<std::thread> strangers;
  for (int t = 0; t < 4; ++t) {
    strangers.emplace_back([&, t] {
      // Each stranger moves to a fresh address once its own is refused.
      for (int n = 0; !stop; ++n) {
        // Each stranger has 50 addresses of its own: thread 0 uses 10 to 59 and thread 3 uses 160
        // to 209, so none touches the user's address 2. After the fiftieth the numbers wrap round
        // to addresses already used.
        std::string from = Loopback(10 + t * 50 + (n / kAttemptsPerAddress) % 50);
        // The body is compared because a refused address gets a 401 as well; only guesses whose
        // PIN was really checked are counted.
        if (RegisterFrom(from, WrongPin()).body == "Invalid PIN\n") ++wrongSent;
      }
    });
  }
  while (wrongSent < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  int tries = 0;
  testsupport::HttpResponse user;
  while (tries < 2 && user.status != 200u) {
    ++tries;
    // The strangers' guesses may replace the PIN between reading it here and the request's
    // arrival, so a second try with the PIN then in force is allowed.
    user = RegisterFrom(Loopback(2), server_->GetPIN());
  }
  stop = true;
  // The threads use local variables by reference, so they are joined before the checks and before
  // those variables go away.
  for (auto& stranger : strangers) stranger.join();
  EXPECT_EQ(user.status, 200u) << user.body;
  EXPECT_GT(wrongSent, 20);
}

TEST_F(RegistrationTest, PendingRegistrationsAreDecidedInTurnOnePerAddress) {
  auto first = RegisterFromAsync(Loopback(2), server_->GetPIN());
  // The event is sent only after the request has joined the line, so waiting for it here
  // guarantees that the first request stands ahead of the second.
  ASSERT_TRUE(ctx_->WaitForEvent("register-request-received", 0));
  auto user = RegisterFromAsync(Loopback(3), server_->GetPIN());
  ASSERT_TRUE(ctx_->WaitForEvent("register-request-received", 1));
  EXPECT_TRUE(registrationHandler_->RejectRegistration());
  EXPECT_TRUE(registrationHandler_->ConfirmRegistration());
  // Decisions take the oldest request first: the rejection went to address 2 and the confirmation
  // to address 3, whichever answer is collected first.
  EXPECT_EQ(first.get().status, 401u);
  EXPECT_EQ(user.get().status, 200u);

  // A newer request from the same address answers the older one at once.
  auto older = RegisterFromAsync(Loopback(4), server_->GetPIN());
  ASSERT_TRUE(ctx_->WaitForEvent("register-request-received", 2));
  auto newer = RegisterFromAsync(Loopback(4), server_->GetPIN());
  // Index 3 is the newer request's event. By then it has pushed the older one out of the line, so
  // the confirmation below can only reach the newer.
  ASSERT_TRUE(ctx_->WaitForEvent("register-request-received", 3));
  EXPECT_EQ(older.get().status, 408u);
  EXPECT_TRUE(registrationHandler_->ConfirmRegistration());
  EXPECT_EQ(newer.get().status, 200u);

  // The line is bounded: one more is turned away unheard.
  std::vector<std::future<testsupport::HttpResponse>> waiting;
  for (std::size_t i = 0; i < kPendingRegistrations; ++i) {
    waiting.push_back(RegisterFromAsync(Loopback(10 + static_cast<int>(i)), server_->GetPIN()));
    // Indexes 0 to 3 belong to the four requests above, so the `i`-th one here is event 4 + `i`.
    // Waiting for each keeps the line filling one by one, and separate addresses keep them from
    // replacing one another.
    ASSERT_TRUE(ctx_->WaitForEvent("register-request-received", 4 + i));
  }
  auto turnedAway = RegisterFrom(Loopback(200), server_->GetPIN());
  EXPECT_EQ(turnedAway.status, 408u);
  EXPECT_EQ(CountEvents("register-request-received"), 4 + kPendingRegistrations);
  // Exactly as many rejections succeed as the line has places, so the request turned away took
  // none of them.
  for (std::size_t i = 0; i < kPendingRegistrations; ++i) EXPECT_TRUE(registrationHandler_->RejectRegistration());
  for (auto& answer : waiting) EXPECT_EQ(answer.get().status, 401u);
}

// Wrong PINs from a crowd of addresses at once are all answered without the
// user, who is not looking: none of them holds a place in the line, and the
// user's own request after them is heard. (They once waited there undecided,
// keeping the line full.) Their 200 wrong PINs draw the PIN twice; the user
// types the one on screen.
TEST_F(RegistrationTest, WrongPinsFromTwoHundredAddressesDoNotKeepTheUserOut) {
  std::vector<std::future<testsupport::HttpResponse>> strangers;
  for (int i = 0; i < 200; ++i) strangers.push_back(RegisterFromAsync(Loopback(2 + i), WrongPin()));
  for (auto& answer : strangers) {
    auto response = answer.get();
    EXPECT_EQ(response.status, 401u);
    EXPECT_EQ(response.body, "Invalid PIN\n");
  }
  EXPECT_EQ(CountEvents("register-request-received"), 0u);
  EXPECT_EQ(CountEvents("pin-wrong"), 200u);
  // Read after all the strangers have been answered, so their guesses can no longer replace this
  // PIN before it is used.
  auto user = RegisterFromAsync(Loopback(250), server_->GetPIN());
  ASSERT_TRUE(ctx_->WaitForEvent("register-request-received", 0));
  EXPECT_TRUE(registrationHandler_->ConfirmRegistration());
  EXPECT_EQ(user.get().status, 200u);
}

TEST_F(RegistrationTest, SessionsOutliveAServerRestartAndEndOneByOne) {
  std::string a = Register();
  std::string b = Register();
  ASSERT_TRUE(server_->Stop(ctx_));
  // `port_` is not refreshed, because everything after the restart asks the service directly.
  ASSERT_TRUE(server_->Start(0));
  EXPECT_TRUE(registrationService_->SessionIsValid(a));
  registrationService_->ForgetSession(a);
  EXPECT_FALSE(registrationService_->SessionIsValid(a));
  EXPECT_TRUE(registrationService_->SessionIsValid(b));
  // Ends the sessions that are left, whereas `ForgetSession` above ended only the one it was
  // given.
  registrationService_->Lock();
  EXPECT_FALSE(registrationService_->SessionIsValid(b));
}

// Tests the lifetime of sessions on a service with no receiver and no context, moving time by hand
// so that ten hours pass at once.
class SessionExpiryTest : public ::testing::Test {
 protected:
  SessionExpiryTest() { service_->SetPINCode("123456"); }

  std::string Create(const std::string& nonce) {
    auto id = service_->CreateSession("123456", nonce, "127.0.0.1");
    EXPECT_TRUE(id) << (id ? "" : id.error().Text());
    // A failed creation is reported above and then gives an empty id, since reading the value of a
    // failed result is not allowed.
    return id.value_or("");
  }

  // Must stay above `service_`, whose initializer uses the clock.
  std::shared_ptr<testsupport::ManualClock> clock_ = std::make_shared<testsupport::ManualClock>();
  std::shared_ptr<Service> service_ =
      NewService(nullptr, Timing{std::chrono::seconds(1), std::chrono::hours(10), clock_});
};

TEST_F(SessionExpiryTest, EachSessionExpiresOnItsOwn) {
  std::string first = Create("a");
  clock_->Advance(std::chrono::hours(4));
  std::string second = Create("b");
  // Forgetting one session does not stop another from expiring.
  service_->ForgetSession(first);
  // The second session was created at hour 4, so it is now 5:59:59 old. The next step makes it
  // 9:59:59, still valid although the first session's ten hours have long passed, and one more
  // second brings it to exactly ten hours, when it ends.
  clock_->Advance(std::chrono::hours(6) - std::chrono::seconds(1));
  EXPECT_TRUE(service_->SessionIsValid(second));
  clock_->Advance(std::chrono::hours(4));
  EXPECT_TRUE(service_->SessionIsValid(second));
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_FALSE(service_->SessionIsValid(second));
}

TEST_F(SessionExpiryTest, ASessionExpiresAtItsLifetimeWhetherOrNotItWasUsed) {
  std::string used = Create("a");
  std::string unused = Create("b");
  EXPECT_TRUE(service_->SessionIsValid(used));
  // Exactly the lifetime is already too old. The check of `used` a moment earlier did not extend
  // it, so both sessions end together.
  clock_->Advance(std::chrono::hours(10));
  EXPECT_FALSE(service_->SessionIsValid(used));
  EXPECT_FALSE(service_->SessionIsValid(unused));
  // Sessions created later live their own lifetime.
  std::string later = Create("c");
  clock_->Advance(std::chrono::hours(9));
  EXPECT_TRUE(service_->SessionIsValid(later));
}

// A session costs no thread: one is created where no thread can be started.
TEST_F(SessionExpiryTest, ASessionIsCreatedWhereNoThreadCanBeStarted) {
  std::string id;
  // False means that the ban on new threads could not be set up here, so the test is skipped
  // instead of passing without having tested anything.
  bool ran = testsupport::RunWithoutNewThreads([&] { id = Create("a"); });
  if (!ran) GTEST_SKIP() << "thread creation cannot be refused here (no seccomp filter)";
  EXPECT_TRUE(service_->SessionIsValid(id));
  clock_->Advance(std::chrono::hours(10));
  EXPECT_FALSE(service_->SessionIsValid(id));
}

// Wrong PINs counted on the service itself, with synthetic source addresses
// of both families: no network, no clock, no thread.
class GuessBudgetTest : public ::testing::Test {
 protected:
  GuessBudgetTest() { service_->SetPINCode("123456"); }

  // A PIN that is neither the one in force nor, unless asked for, the one
  // before it.
  std::string Wrong() {
    // At most two candidates can be skipped, so the loop ends by the third: with 100000 in force
    // and 100001 before it, the result is 100002.
    for (int n = 0;; ++n) {
      std::string pin = std::to_string(100000 + n);
      if (pin != service_->PINCode() && pin != previous_) return pin;
    }
  }

  // Gives each guess a fresh nonce, so only the limits for addresses and PINs can apply. Comparing
  // the PIN before and after the check reveals a replacement caused by this very guess, and the
  // replaced PIN is kept for `Wrong` to avoid.
  Status Try(const std::string& pin, const std::string& peer) {
    const std::string before = service_->PINCode();
    Status checked = service_->CheckPin(pin, "n-" + std::to_string(++nonces_), peer);
    if (service_->PINCode() != before) previous_ = before;
    return checked;
  }

  static std::string Address(int n) {
    if (n % 2 == 0) return "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." +
                           std::to_string(n & 255);
    return "[2001:db8::" + std::to_string(n) + "]";  // four digits at most: one group
  }

  std::size_t Count(const std::string& name) {
    std::size_t n = 0;
    // The comparison adds 1 for each event of that name and 0 for any other.
    for (const auto& event : ctx_->Events()) n += event.name == name;
    return n;
  }

  std::shared_ptr<testsupport::RecordingContext> ctx_ = std::make_shared<testsupport::RecordingContext>();
  std::shared_ptr<Service> service_ = NewService(ctx_);
  std::string previous_;
  int nonces_ = 0;
};

TEST_F(GuessBudgetTest, WrongPinsFromFiveThousandAddressesSpendOneBudgetAndPause) {
  int wrong = 0, spent = 0;
  for (int i = 0; i < 5000; ++i) {
    // No address guesses twice, so only the budget shared by all of them can stop the guessing.
    Status checked = Try(Wrong(), Address(i));
    ASSERT_FALSE(checked);
    if (checked.error() == ErrInvalidPin) ++wrong;
    if (checked.error() == ErrGuessesSpent) ++spent;
  }
  EXPECT_EQ(wrong, kWrongPinsPerSession);
  EXPECT_EQ(spent, 5000 - kWrongPinsPerSession);
  EXPECT_EQ(Count("pin-guesses-spent"), 1u);
  // Registration by PIN is paused: the right PIN from a new address too.
  EXPECT_EQ(Try(service_->PINCode(), "[2001:db8:1::1]").error(), ErrGuessesSpent);
  // Creating a session is refused too, which covers a request whose PIN was checked before the
  // budget ran out and which the user confirms afterwards.
  EXPECT_EQ(service_->CreateSession(service_->PINCode(), "n", "10.9.9.9").error(), ErrGuessesSpent);

  // The user goes on: a fresh PIN, told to the page, and a fresh budget.
  const std::size_t changes = Count("pin-changed");
  auto renewed = service_->RenewPin();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, service_->PINCode());
  EXPECT_EQ(Count("pin-changed"), changes + 1);
  // A wrong PIN is called invalid again instead of spent, which shows that guesses are being
  // counted afresh.
  EXPECT_EQ(Try(Wrong(), "[2001:db8:1::2]").error(), ErrInvalidPin);
  EXPECT_TRUE(Try(service_->PINCode(), "[2001:db8:1::3]"));
}

TEST_F(GuessBudgetTest, ARefusedAddressStaysRefusedAfterAFreshBudget) {
  for (int i = 0; i < kAttemptsPerAddress; ++i) EXPECT_EQ(Try(Wrong(), "[2001:db8::bad]").error(), ErrInvalidPin);
  // Enough other addresses to fill the table of addresses beyond its bound,
  // across budgets renewed as they are spent.
  for (int i = 0; i < static_cast<int>(kTrackedAddresses) + 1000; ++i) {
    // Renews the budget whenever a guess finds it spent, so that the addresses after it are
    // counted again and go on filling the table.
    if (Try(Wrong(), Address(i)).error() == ErrGuessesSpent) {
      ASSERT_TRUE(service_->RenewPin());
    }
  }
  ASSERT_TRUE(service_->RenewPin());
  EXPECT_TRUE(service_->AddressIsRefused("[2001:db8::bad]"));
  // The right PIN and a fresh budget leave only the address itself as a reason for the refusal.
  EXPECT_EQ(Try(service_->PINCode(), "[2001:db8::bad]").error(), ErrTooManyAttempts);
}

TEST_F(GuessBudgetTest, TheStalePinAfterARotationDoesNotCountAgainstItsAddress) {
  const std::string stale = service_->PINCode();
  for (int i = 0; i < kAttemptsPerPin; ++i) ASSERT_EQ(Try(Wrong(), Address(i / kAttemptsPerAddress)).error(), ErrInvalidPin);
  ASSERT_NE(service_->PINCode(), stale);
  // Confirms that `Try` noticed the replacement, on which `Wrong` relies below to keep clear of
  // the stale PIN.
  ASSERT_EQ(previous_, stale);

  // A user who typed the PIN shown a moment ago, many times.
  for (int i = 0; i < 2 * kAttemptsPerAddress; ++i) EXPECT_EQ(Try(stale, "10.1.2.3").error(), ErrInvalidPin);
  // Twice the allowed attempts came from this address, so it would be refused by now if the stale
  // PIN counted against it.
  EXPECT_FALSE(service_->AddressIsRefused("10.1.2.3"));
  EXPECT_TRUE(Try(service_->PINCode(), "10.1.2.3"));

  // Any other wrong PIN still counts.
  for (int i = 0; i < kAttemptsPerAddress; ++i) EXPECT_EQ(Try(Wrong(), "10.1.2.4").error(), ErrInvalidPin);
  // The same limit reached with PINs that are neither current nor just replaced does refuse the
  // address, so the leniency covers the stale PIN alone.
  EXPECT_TRUE(service_->AddressIsRefused("10.1.2.4"));
}

}  // namespace
}  // namespace nivra::registration
