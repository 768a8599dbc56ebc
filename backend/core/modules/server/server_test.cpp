/*
 * Checks the server from the outside by sending HTTPS requests to a receiver started on a free
 * port: unknown paths, refused methods, the request limiter, the PIN and certificate of a start,
 * TLS versions and how a stop treats waiting requests. The limiter runs on the fixture's manual
 * clock, so a spent allowance refills only when a test advances that clock. A test that restarts
 * the server has to read the new port and drop the cached client before it sends again. The
 * identity rule is checked apart, on a plain request object with no connection behind it.
 */
#include "backend/core/modules/server/routes.h"
#include "backend/core/modules/server/testing/receiver_fixture.h"

namespace nivra::server::testing {
namespace {

using ServerTest = ReceiverTest;

TEST_F(ServerTest, UnknownPathsAnswer404InPlainText) {
  StartReceiver();
  auto response = Send("GET", "/api/v1/nothing");
  EXPECT_EQ(response.status, 404u);
  EXPECT_EQ(response.body, "404 page not found\n");
  EXPECT_EQ(response.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(response.headers["x-content-type-options"], "nosniff");
}

TEST_F(ServerTest, HandlersRefuseOtherMethods) {
  StartReceiver();
  struct Case {
    std::string method, path, body;
  };
  // Ping and register refuse with an empty body, the other three routes with a line of text.
  // Upload takes PUT, so POST is a wrong method there as well as GET.
  const std::vector<Case> cases{
      {"GET", "/api/v1/ping", ""},
      {"PUT", "/api/v1/ping", ""},
      {"GET", "/api/v1/register", ""},
      {"GET", "/api/v1/prepare-upload", "Method not allowed\n"},
      {"GET", "/api/v1/upload", "Method not allowed\n"},
      {"POST", "/api/v1/upload", "Method not allowed\n"},
      {"GET", "/api/v1/close-connection", "Method not allowed\n"},
  };
  for (const Case& c : cases) {
    auto response = Send(c.method, c.path);
    EXPECT_EQ(response.status, 405u) << c.method << " " << c.path;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.path;
  }
  // A refused method must stop before the ping is reported as an event.
  EXPECT_EQ(CountEvents("ping-received"), 0u);
}

TEST_F(ServerTest, LimiterAllowsABurstOf1000AndOneRequestPer30Seconds) {
  StartReceiver();
  // The manual clock stands still here, so the loop spends the whole burst without a refill.
  // Unknown paths count too, which leaves request 1001, a valid ping, to be refused.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Send("GET", "/unknown").status, 404u) << i;
  auto limited = Send("POST", "/api/v1/ping");
  EXPECT_EQ(limited.status, 429u);
  EXPECT_EQ(limited.body, "Too many requests\n");
  EXPECT_EQ(CountEvents("ping-received"), 0u);

  // Thirty seconds buy back exactly one request: the first ping passes, the second is refused
  // again.
  clock_->Advance(std::chrono::seconds(30));
  EXPECT_EQ(Send("POST", "/api/v1/ping").status, 200u);
  EXPECT_EQ(Send("POST", "/api/v1/ping").status, 429u);

  // Another identity, named by a local proxy, has an allowance of its own.
  EXPECT_EQ(Send("POST", "/api/v1/ping", "", {{"X-Real-Ip", "192.0.2.7"}}).status, 200u);

  // A restart keeps the allowance spent.
  ASSERT_TRUE(server_->Stop(ctx_));
  // Port 0 can yield a different port, and the cached client was built for the old one, so both
  // are renewed before the next request.
  ASSERT_TRUE(server_->Start(0));
  port_ = static_cast<std::uint16_t>(server_->ListeningPort());
  client_.reset();
  EXPECT_EQ(Send("POST", "/api/v1/ping").status, 429u);
}

// The identity rule without a second address: a request stand-in.
class FakeRequest final : public platform::http::Request {
 public:
  FakeRequest(std::string remote, std::optional<std::string> realIp) : remote_(std::move(remote)), realIp_(realIp) {}
  std::string_view Method() const override { return "GET"; }
  std::string_view Path() const override { return "/"; }
  std::string_view RemoteAddress() const override { return remote_; }
  // The match is exact, so the identity rule has to ask for the header in this very spelling.
  std::optional<std::string> Header(std::string_view name) const override {
    return name == "X-Real-Ip" ? realIp_ : std::nullopt;
  }
  std::string Query(std::string_view) const override { return {}; }
  // Deciding the identity must not touch the body; a read would end the test run here.
  Reader& Body() override { std::abort(); }

 private:
  std::string remote_;
  std::optional<std::string> realIp_;
};

TEST(ClientIdentityTest, TheProxyHeaderCountsOnlyFromTheLocalHost) {
  // Each row holds the remote address, the header and the expected identity. The port is cut off,
  // so that new connections from one host share an allowance, while an IPv6 address keeps its
  // brackets.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases{
      {"127.0.0.1:5000", "198.51.100.4", "198.51.100.4"},
      {"127.0.0.1:5000", std::nullopt, "127.0.0.1"},
      {"192.168.1.20:6000", "198.51.100.4", "192.168.1.20"},
      {"[fe80::1]:7000", "198.51.100.4", "[fe80::1]"},
  };
  for (const auto& [remote, header, identity] : cases) {
    FakeRequest request(remote, header);
    EXPECT_EQ(RateLimitingWare::ClientIdentity(request), identity) << remote;
  }
}

TEST_F(ServerTest, StartingTwiceFailsAndKeepsThePin) {
  StartReceiver();
  std::string pin = server_->GetPIN();
  EXPECT_EQ(pin.size(), 6u);
  EXPECT_TRUE(std::all_of(pin.begin(), pin.end(), ::isdigit));
  // The running check comes before a PIN is drawn, so the refused start cannot replace the PIN
  // already on show.
  auto again = server_->Start(0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ErrStart);
  EXPECT_EQ(server_->GetPIN(), pin);
}

TEST_F(ServerTest, EveryStartHasAFreshCertificateAnnouncedToThePage) {
  StartReceiver();
  Send("POST", "/api/v1/ping");
  std::string first = client().PeerFingerprint();
  auto event = ctx_->WaitForEvent("certificate-hash");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload.get<std::string>(), first);

  ASSERT_TRUE(server_->Stop(ctx_));
  EXPECT_FALSE(server_->IsRunning());
  ASSERT_TRUE(server_->Start(0));
  port_ = static_cast<std::uint16_t>(server_->ListeningPort());
  client_.reset();
  Send("POST", "/api/v1/ping");
  // Index 1 asks for the second announcement; the one from the first start is still recorded at
  // index 0.
  auto second = ctx_->WaitForEvent("certificate-hash", 1);
  ASSERT_TRUE(second);
  EXPECT_NE(client().PeerFingerprint(), first);
  EXPECT_EQ(second->payload.get<std::string>(), client().PeerFingerprint());
  EXPECT_TRUE(std::filesystem::exists(home_.Home() / "Documents/NivraCerts/nivra.crt"));
  EXPECT_FALSE(std::filesystem::exists(home_.Home() / "Documents/NivraCerts/nivra.key"));
}

TEST_F(ServerTest, OldTlsVersionsAreRefused) {
  StartReceiver();
  for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    testsupport::HttpsClient old(port_, version);
    EXPECT_FALSE(old.Send("POST", "/api/v1/ping")) << version;
  }
  // The counterpart to the loop: the same request succeeds with TLS 1.2, so the refusals above
  // come from the version.
  testsupport::HttpsClient current(port_, TLS1_2_VERSION);
  EXPECT_TRUE(current.Send("POST", "/api/v1/ping"));
}

TEST_F(ServerTest, StopEndsWithinItsGraceWhileARegistrationOrAnAnnouncementWaits) {
  // The user never decides; each wait would last five minutes.
  transferTiming_.decisionWait = std::chrono::minutes(5);
  registrationTiming_.decisionWait = std::chrono::minutes(5);
  for (const std::string route : {"register", "prepare-upload"}) {
    SCOPED_TRACE(route);
    StartReceiver();
    std::string body = nlohmann::json{{"pin", server_->GetPIN()}, {"nonce", "n-" + route}}.dump();
    std::string event = "register-request-received";
    if (route == "prepare-upload") {
      body = Announcement(Register(), {{"a.txt", "a"}}).dump();
      event = "prepare-upload-request";
    }
    // Taken after the announcement body is built, because building it runs a complete registration
    // first.
    std::size_t seen = CountEvents(event);
    auto waiting = std::async(std::launch::async, [&] {
      testsupport::HttpsClient own(port_);
      return own.Send("POST", "/api/v1/" + route, body);
    });
    // Stopping before the request is pending would prove nothing, so the test waits until its
    // event has been recorded.
    ASSERT_TRUE(ctx_->WaitForEvent(event, seen));
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(server_->Stop(ctx_));
    // Far below the five minutes the request would otherwise wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
    // The peer is cut off without an answer, so its send reports a failure instead of a rejection
    // status.
    EXPECT_FALSE(waiting.get());
    // The next round's StartReceiver replaces both services, so the old ones are locked first;
    // TearDown reaches only the last pair.
    transferService_->Lock();
    registrationService_->Lock();
  }
}

TEST_F(ServerTest, UploadsOfAnAcceptedBatchAreNotThrottled) {
  StartReceiver();
  std::string session = Register();
  std::vector<std::pair<std::string, std::string>> files{{"one.bin", "1"}, {"two.bin", "22"}};
  auto ids = PrepareAccepted(Announcement(session, files));
  ASSERT_EQ(ids.size(), 2u);
  // Registration and announcement have already used part of the allowance, so the loop runs until
  // the first refusal instead of counting to 1000.
  while (Send("GET", "/spend").status != 429) {
  }
  EXPECT_EQ(Send("POST", "/api/v1/ping").status, 429u);
  EXPECT_EQ(Upload(session, ids["id-one.bin"], "id-one.bin", "1").status, 200u);
  // A transmission id nobody issued is throttled like anything else.
  EXPECT_EQ(Upload(session, "forged", "id-two.bin", "22").status, 429u);
  EXPECT_EQ(Upload(session, ids["id-two.bin"], "id-two.bin", "22").status, 200u);
}

}  // namespace
}  // namespace nivra::server::testing
