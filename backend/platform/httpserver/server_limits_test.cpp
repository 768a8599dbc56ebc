// The server on real TLS over loopback, with short limits: ceilings on
// connections, time limits for each waiting phase, the worker pool and its
// queue, pipelining, and a shutdown that ends every thread.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "backend/platform/httpserver/https_server.h"
#include "backend/platform/httpserver/request_io.h"
#include "backend/testsupport/process_status.h"

namespace nivra::platform::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a wait for what must come may last: it ends as soon as that
// comes, so only a fault spends it, and a slow, loaded machine never does.
constexpr auto kPatience = 60s;

// Polls `done` until it holds or kPatience has passed.
template <typename Done>
bool WaitUntil(Done done) {
  for (const auto until = Clock::now() + kPatience; !done();) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Makes a P-256 key and a certificate in memory, so the tests need no files on disk. The
// certificate is valid from now for an hour.
std::shared_ptr<asio::ssl::context> ServerTls() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  // The version field counts from zero, so 2 stands for X.509 version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  // Issuer and subject are the same, which makes the certificate self-signed. The subject must be
  // filled in before it is copied, and signing comes last because the signature covers the fields
  // set above.
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  X509_sign(certificate, key, EVP_sha256());
  SSL_CTX_use_certificate(context->native_handle(), certificate);
  SSL_CTX_use_PrivateKey(context->native_handle(), key);
  // The context took its own references to both in the two calls above, so these give up only the
  // local ones.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

long StatusField(const std::string& field) { return testsupport::ProcessStatusField(field); }

// Counts the threads of the whole process, the test's own included, so a test compares it with a
// count taken before its server started.
long ThreadCount() { return StatusField("Threads"); }

// Whether the peer closes `fd` within `limit`; whatever it still sends (TLS
// records) is read and dropped.
bool ClosedWithin(int fd, Clock::duration limit) {
  // One deadline for the whole wait: bytes that arrive don't extend it. They are taken from the
  // socket beneath TLS, so a stream checked here can still be written to, but its answers can no
  // longer be relied on.
  const auto deadline = Clock::now() + limit;
  char scratch[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which alone decides that
    // the time is up.
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    // Zero is an orderly close. An error such as a reset counts as closed too, while EAGAIN and
    // EINTR only mean to try again.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// A handler that answers with the path, reads the body of /body, and holds
// /hold until released.
class Backend {
 public:
  Handler AsHandler() {
    return [this](Request& request) {
      ++calls;
      std::string path(request.Path());
      if (path == "/body") {
        auto body = request.ReadBody(1 << 20);
        return Response::Text(body ? 200 : 400, body ? "got " + *body : body.error().Text());
      }
      if (path == "/upload") {
        request.ExpectLongBody();
        std::vector<std::uint8_t> chunk(64 * 1024);
        std::size_t total = 0;
        for (;;) {
          auto n = request.Body().Read(chunk);
          if (!n) return Response::Text(400, n.error().Text());
          if (*n == 0) return Response::Text(200, "got " + std::to_string(total));
          total += *n;
        }
      }
      if (path == "/hold") {
        std::unique_lock lock(mu_);
        ++holding_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        --holding_;
        ++returned;
      }
      return Response::Text(200, "at " + path);
    };
  }

  void WaitHolding(int count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, kPatience, [&] { return holding_ >= count; });
  }
  int Holding() {
    std::lock_guard lock(mu_);
    return holding_;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

  // Requests that reached a handler; those still queued or refused with 503 are not in it. Atomic,
  // since tests read it without the mutex while workers add to it.
  std::atomic<int> calls = 0;
  std::atomic<int> returned = 0;

 private:
  // Guards holding_ and released_.
  std::mutex mu_;
  std::condition_variable changed_;
  int holding_ = 0;
  bool released_ = false;
};

class ServerLimitsTest : public ::testing::Test {
 protected:
  void Start(Limits limits) {
    // Port 0 lets the system pick a free port, which Port() then tells the clients. The server is
    // kept in a member because ASSERT_TRUE works only in a function that returns void.
    auto started = Server::Start(0, ServerTls(), backend_.AsHandler(), limits);
    ASSERT_TRUE(started) << started.error().Text();
    server_ = *started;
  }

  void TearDown() override {
    // A test may leave a request in /hold, whose worker cannot end until it is released, so the
    // shutdown is given the means to do that. Null when the test has already dropped its server.
    if (server_) server_->Shutdown(0s, [&] { backend_.Release(); });
  }

  tcp::socket Tcp(const char* from = "127.0.0.1") {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    // Binding to another 127.x.x.x address makes one machine look like several peers, which the
    // limits per address need. Port 0 leaves the source port to the system.
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->Port()});
    return socket;
  }

  using Tls = asio::ssl::stream<tcp::socket>;
  // On the heap, because buffers_ is keyed by the stream's address, which must stay the same while
  // the stream is in use.
  std::unique_ptr<Tls> Handshaken(const char* from = "127.0.0.1") {
    auto stream = std::make_unique<Tls>(Tcp(from), client_);
    stream->handshake(asio::ssl::stream_base::client);
    return stream;
  }

  static void Send(Tls& stream, std::string_view bytes) { asio::write(stream, asio::buffer(bytes)); }

  // The next answer's status and body; status 0 when the connection ended.
  std::pair<unsigned, std::string> Answer(Tls& stream) {
    // A read may bring bytes of the next answer along with this one. They stay in this stream's
    // buffer for the next call; a fresh buffer each time would lose them when requests are
    // pipelined.
    auto& buffer = buffers_[&stream];
    bhttp::response<bhttp::string_body> response;
    boost::system::error_code ec;
    bhttp::read(stream, buffer, response, ec);
    if (ec) return {0, ec.message()};
    return {response.result_int(), response.body()};
  }

  std::pair<unsigned, std::string> Get(Tls& stream, const std::string& path) {
    Send(stream, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return Answer(stream);
  }

  // The handler's text has no newline, but the answer arrives with one at its end.
  static std::pair<unsigned, std::string> Ok(const std::string& path) { return {200, "at " + path + "\n"}; }

  static int Fd(Tls& stream) { return stream.next_layer().native_handle(); }

  // TLS 1.3 servers send session tickets after the handshake; 1.2 ones
  // send nothing unasked.
  void OnlyTls12() { SSL_CTX_set_max_proto_version(client_.native_handle(), TLS1_2_VERSION); }

  // Declared before server_, so it is destroyed after it and the handler's pointer stays valid.
  Backend backend_;
  std::shared_ptr<Server> server_;
  asio::io_context io_;
  asio::ssl::context client_{asio::ssl::context::tls_client};
  std::map<Tls*, boost::beast::flat_buffer> buffers_;
};

// A full table or a full share makes room by evicting an idle connection:
// the address's own at its share; else that of the address holding the
// most, the one that has waited longest since it was opened or last
// answered. Connections with a request in progress are never evicted.
TEST_F(ServerLimitsTest, ANewcomerTakesThePlaceOfTheRightIdleConnection) {
  // Its share full, an address gives up its own longest-waiting idle
  // connection, and another address's older one stays.
  Limits limits;
  limits.maxConnections = 64;
  limits.maxConnectionsPerAddress = 3;
  Start(limits);
  auto other = Handshaken("127.0.0.2");
  std::vector<std::unique_ptr<Tls>> own;
  for (int i = 0; i < 3; ++i) {
    own.push_back(Handshaken());
    ASSERT_EQ(Get(*own.back(), "/first"), Ok("/first"));
  }
  // The first answered again: the second has now waited longest.
  ASSERT_EQ(Get(*own[0], "/again"), Ok("/again"));
  auto newcomer = Handshaken();
  EXPECT_EQ(Get(*newcomer, "/new"), Ok("/new"));
  EXPECT_TRUE(ClosedWithin(Fd(*own[1]), kPatience));
  for (Tls* kept : {own[0].get(), own[2].get(), other.get()}) EXPECT_EQ(Get(*kept, "/kept"), Ok("/kept"));
  // Every connection of the address busy with a request: no room, and the
  // requests are still answered.
  own.erase(own.begin() + 1);
  own.push_back(std::move(newcomer));
  for (auto& busy : own) Send(*busy, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  backend_.WaitHolding(3);
  ASSERT_EQ(backend_.Holding(), 3);
  tcp::socket refused = Tcp();
  EXPECT_TRUE(ClosedWithin(refused.native_handle(), kPatience));
  backend_.Release();
  for (auto& busy : own) EXPECT_EQ(Answer(*busy), Ok("/hold"));
}

TEST_F(ServerLimitsTest, AFullTableEvictsTheConnectionIdleLongest) {
  Limits limits;
  limits.maxConnections = 6;
  limits.maxConnectionsPerAddress = 64;
  Start(limits);
  // Opened in this order, each answered before the next: a request in
  // progress, then five idle ones.
  std::vector<std::pair<const char*, std::unique_ptr<Tls>>> open;
  for (const char* from : {"127.0.0.3", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.4", "127.0.0.4"}) {
    open.emplace_back(from, Handshaken(from));
    ASSERT_EQ(Get(*open.back().second, "/in"), Ok("/in"));
  }
  ASSERT_EQ(server_->OpenConnections(), 6u);
  // The first two answered again, the second held: the third has now
  // waited longest.
  ASSERT_EQ(Get(*open[0].second, "/again"), Ok("/again"));
  Send(*open[1].second, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  backend_.WaitHolding(1);
  ASSERT_EQ(backend_.Holding(), 1);
  auto newcomer = Handshaken("127.0.0.5");
  EXPECT_EQ(Get(*newcomer, "/new"), Ok("/new"));
  EXPECT_TRUE(ClosedWithin(Fd(*open[2].second), kPatience));
  backend_.Release();
  EXPECT_EQ(Answer(*open[1].second), Ok("/hold"));
  for (std::size_t i : {0u, 1u, 3u, 4u, 5u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Get(*open[i].second, "/kept"), Ok("/kept"));
  }
  // Connections that never began their handshake are idle too: the ones of
  // a flood make room for the newcomer of another address.
  open.clear();
  newcomer.reset();
  for (int tries = 0; tries < 500 && server_->OpenConnections() > 0; ++tries) std::this_thread::sleep_for(10ms);
  std::vector<tcp::socket> flood;
  for (int i = 0; i < 12; ++i) flood.push_back(Tcp(i % 2 == 0 ? "127.0.0.6" : "127.0.0.7"));
  auto user = Handshaken();
  EXPECT_EQ(Get(*user, "/user"), Ok("/user"));
}

TEST_F(ServerLimitsTest, AStreamingUploadIsNeverEvicted) {
  Limits limits;
  limits.maxConnections = 2;
  limits.maxConnectionsPerAddress = 64;
  Start(limits);
  // An upload on a worker, its body half sent, and a request held.
  const std::string half(kLoopBodyLimit, 'u');
  auto upload = Handshaken("127.0.0.2");
  Send(*upload, "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(2 * half.size()) +
                    "\r\n\r\n" + half);
  auto held = Handshaken("127.0.0.3");
  Send(*held, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  backend_.WaitHolding(1);
  ASSERT_EQ(backend_.Holding(), 1);
  for (int tries = 0; tries < 500 && backend_.calls < 2; ++tries) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(backend_.calls, 2);
  // Nothing idle to give way: newcomers, many, from the upload's address
  // and others, are closed, and the upload goes on.
  for (const char* from : {"127.0.0.2", "127.0.0.4", "127.0.0.4", "127.0.0.5"}) {
    tcp::socket refused = Tcp(from);
    EXPECT_TRUE(ClosedWithin(refused.native_handle(), kPatience)) << from;
  }
  Send(*upload, half);
  EXPECT_EQ(Answer(*upload), (std::pair<unsigned, std::string>{200, "got " + std::to_string(2 * half.size()) + "\n"}));
  // Idle now, the upload's connection is the one to give way. Its answer
  // can arrive before the worker that sent it has marked it idle.
  ASSERT_TRUE(WaitUntil([&] { return server_->IdleConnections() == 1; }));
  auto newcomer = Handshaken("127.0.0.4");
  EXPECT_EQ(Get(*newcomer, "/new"), Ok("/new"));
  EXPECT_TRUE(ClosedWithin(Fd(*upload), kPatience));
  backend_.Release();
  EXPECT_EQ(Answer(*held), Ok("/hold"));
}

TEST_F(ServerLimitsTest, EachWaitingPhaseEndsAtItsLimit) {
  Limits limits;
  limits.handshakeTimeout = 300ms;
  limits.headerTimeout = 300ms;
  limits.smallBodyTimeout = 300ms;
  limits.keepAliveTimeout = 300ms;
  Start(limits);

  struct Case {
    const char* name;
    std::function<int(std::vector<std::unique_ptr<Tls>>&, std::vector<tcp::socket>&)> open;
  };
  // Each case opens its connection and returns its descriptor; the peer
  // then stays silent.
  const Case cases[] = {
      {"no handshake",
       [&](auto&, auto& raw) {
         raw.push_back(Tcp());
         return raw.back().native_handle();
       }},
      {"half a header",
       [&](auto& tls, auto&) {
         tls.push_back(Handshaken());
         Send(*tls.back(), "GET /never HTTP/1.1\r\nHo");
         return Fd(*tls.back());
       }},
      {"half a body",
       [&](auto& tls, auto&) {
         tls.push_back(Handshaken());
         Send(*tls.back(), "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly ten b");
         return Fd(*tls.back());
       }},
      {"idle after an answer",
       [&](auto& tls, auto&) {
         tls.push_back(Handshaken());
         EXPECT_EQ(Get(*tls.back(), "/one"), Ok("/one"));
         return Fd(*tls.back());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Tls>> tls;
    std::vector<tcp::socket> raw;
    // The server's timer starts after this moment, however long the
    // opening takes on a busy machine.
    const auto opening = Clock::now();
    const int fd = c.open(tls, raw);
    EXPECT_TRUE(ClosedWithin(fd, kPatience));
    EXPECT_GE(Clock::now() - opening, 300ms);
  }

  // A header sent a byte at a time is cut at its limit however steadily the
  // bytes come.
  auto trickle = Handshaken();
  const std::string header = "GET /slow HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(40, 'p') + "\r\n\r\n";
  bool closed = false;
  for (std::size_t i = 0; i < header.size() && !closed; ++i) {
    boost::system::error_code ec;
    asio::write(*trickle, asio::buffer(&header[i], 1), ec);
    closed = ec || ClosedWithin(Fd(*trickle), 20ms);
  }
  EXPECT_TRUE(closed || ClosedWithin(Fd(*trickle), kPatience));
  EXPECT_EQ(backend_.calls, 1);  // "/one" above; "/body" never came whole
}

TEST_F(ServerLimitsTest, APeerThatKeepsSendingSlowlyWithinTheLimitsIsServed) {
  Limits limits;
  // Each limit is twelve times the pause that must fit in it, so that a
  // test thread a busy machine wakes late still keeps to it.
  limits.headerTimeout = 1200ms;
  limits.smallBodyTimeout = 10s;
  limits.keepAliveTimeout = 1200ms;
  Start(limits);
  auto stream = Handshaken();
  // Headers in three pieces within their limit, then a body a byte every
  // 50 ms: longer than the headers may take, within its own limit.
  const std::string body = "slow and steady, a byte at a time";
  Send(*stream, "POST /body HTTP/1.1\r\n");
  std::this_thread::sleep_for(50ms);
  Send(*stream, "Host: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
  std::this_thread::sleep_for(50ms);
  Send(*stream, "\r\n");
  for (char c : body) {
    std::this_thread::sleep_for(50ms);
    Send(*stream, std::string_view(&c, 1));
  }
  EXPECT_EQ(Answer(*stream), (std::pair<unsigned, std::string>{200, "got " + body + "\n"}));
  // Kept alive for the next request within the idle limit.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Get(*stream, "/next"), Ok("/next"));
}

// Sends `piece` every 20 ms, up to `bytes` in all or for kPatience at most, until
// the server answers or closes; returns when that happened, from the start.
// The stream must be TLS 1.2 (OnlyTls12), whose peer sends nothing unasked
// after its handshake, so that anything readable is the answer or the end.
Clock::duration Trickle(asio::ssl::stream<tcp::socket>& stream, int fd, std::string_view piece, std::size_t bytes) {
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < bytes && Clock::now() - start < kPatience; sent += piece.size()) {
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(piece.substr(0, std::min(piece.size(), bytes - sent))), ec);
    if (ec) break;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 20) > 0) break;
  }
  return Clock::now() - start;
}

TEST_F(ServerLimitsTest, ATrickledSmallBodyIsDroppedAtItsDeadlineWithoutAWorker) {
  OnlyTls12();
  Limits limits;
  limits.smallBodyTimeout = 300ms;
  limits.workers = 1;
  Start(limits);
  auto trickle = Handshaken();
  Send(*trickle, "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nten bytes.");
  // A byte every 20 ms: every read brings bytes, the deadline still comes.
  const auto lasted = Trickle(*trickle, Fd(*trickle), "b", 990);
  EXPECT_TRUE(ClosedWithin(Fd(*trickle), kPatience));
  EXPECT_GE(lasted, 290ms);
  EXPECT_LT(lasted, kPatience);
  EXPECT_EQ(backend_.calls, 0);
}

TEST_F(ServerLimitsTest, ALargeBodyMustComeWholeWithinItsDeadline) {
  OnlyTls12();
  Limits limits;
  limits.bodyTimeout = 300ms;
  Start(limits);
  auto slow = Handshaken();
  const std::size_t size = 4 * kLoopBodyLimit;
  Send(*slow, "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  const auto lasted = Trickle(*slow, Fd(*slow), std::string(256, 'x'), size);
  EXPECT_EQ(Answer(*slow), (std::pair<unsigned, std::string>{400, ErrBodyTooSlow.Text() + "\n"}));
  EXPECT_GE(lasted, 290ms);
  EXPECT_LT(lasted, kPatience);
}

TEST_F(ServerLimitsTest, AnUploadBelowTheMinimumRateFailsAndFreesItsWorker) {
  Limits limits;
  limits.workers = 1;
  limits.uploadMinRate = 1 << 20;
  limits.uploadRateWindow = 300ms;
  Start(limits);
  auto stalled = Handshaken();
  Send(*stalled, "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" + std::string(1000, 'u'));
  EXPECT_EQ(Answer(*stalled), (std::pair<unsigned, std::string>{400, ErrBodyTooSlow.Text() + "\n"}));
  // The only worker is free again.
  auto next = Handshaken();
  EXPECT_EQ(Get(*next, "/next"), Ok("/next"));
}

TEST_F(ServerLimitsTest, AnUploadAboveTheMinimumRateOutlastsTheBodyDeadline) {
  OnlyTls12();
  Limits limits;
  limits.bodyTimeout = 500ms;
  limits.uploadMinRate = 16 * 1024;
  limits.uploadRateWindow = 2s;
  Start(limits);
  auto upload = Handshaken();
  // 16 KiB every 20 ms or so for 2.5 s: many times the floor, five times as
  // long as a body of any other request may take.
  const std::size_t size = 16 * 1024 * 125;
  Send(*upload, "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  Trickle(*upload, Fd(*upload), std::string(16 * 1024, 'u'), size);
  EXPECT_EQ(Answer(*upload), (std::pair<unsigned, std::string>{200, "got " + std::to_string(size) + "\n"}));
}

TEST_F(ServerLimitsTest, HundredsOfIdleConnectionsHoldNoThreads) {
  const long before = ThreadCount();
  Limits limits;
  limits.workers = 8;
  Start(limits);
  std::vector<tcp::socket> silent;
  std::vector<std::string> addresses;
  for (int i = 0; i < 10; ++i) addresses.push_back("127.0.1." + std::to_string(i + 1));
  for (int i = 0; i < 300; ++i) silent.push_back(Tcp(addresses[i % addresses.size()].c_str()));
  std::vector<std::unique_ptr<Tls>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(Handshaken(("127.0.3." + std::to_string(i % 4 + 1)).c_str()));
    ASSERT_EQ(Get(*idle.back(), "/x"), Ok("/x"));
  }
  EXPECT_TRUE(WaitUntil([&] { return server_->OpenConnections() >= 400; }));
  EXPECT_EQ(server_->OpenConnections(), 400u);
  // The workers, the event loop and a few to spare.
  EXPECT_LE(ThreadCount(), before + 8 + 1 + 4);
}

TEST_F(ServerLimitsTest, PipelinedRequestsAreAnsweredInOrder) {
  Start({});
  auto stream = Handshaken();
  // Sent in one write, so the server may read past the end of one request into the next. The body
  // in the middle must end after exactly four bytes for /c to be found.
  Send(*stream,
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
       "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"
       "GET /c HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(Answer(*stream), Ok("/a"));
  EXPECT_EQ(Answer(*stream), (std::pair<unsigned, std::string>{200, "got body\n"}));
  EXPECT_EQ(Answer(*stream), Ok("/c"));
}

TEST_F(ServerLimitsTest, BusyWorkersQueueRequestsAndOneAddressCannotTakeThemAll) {
  Limits limits;
  limits.workers = 2;
  limits.workersPerAddress = 1;
  limits.queuedRequests = 2;
  Start(limits);
  auto first = Handshaken();
  Send(*first, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  backend_.WaitHolding(1);
  // The same address waits for its worker although one is free, which
  // another address gets.
  auto second = Handshaken();
  Send(*second, "GET /queued HTTP/1.1\r\nHost: x\r\n\r\n");
  auto other = Handshaken("127.0.0.2");
  EXPECT_EQ(Get(*other, "/other"), Ok("/other"));
  // A request beyond the queue is refused and its connection closed.
  auto third = Handshaken();
  Send(*third, "GET /queued-too HTTP/1.1\r\nHost: x\r\n\r\n");
  // The queue's two places are taken before the request that finds it full.
  ASSERT_TRUE(WaitUntil([&] { return server_->QueuedRequests() == 2; }));
  auto fourth = Handshaken();
  Send(*fourth, "GET /refused HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(Answer(*fourth), (std::pair<unsigned, std::string>{503, "Server busy\n"}));
  EXPECT_TRUE(ClosedWithin(Fd(*fourth), kPatience));
  EXPECT_EQ(backend_.calls, 2);

  backend_.Release();
  EXPECT_EQ(Answer(*first), Ok("/hold"));
  EXPECT_EQ(Answer(*second), Ok("/queued"));
  EXPECT_EQ(Answer(*third), Ok("/queued-too"));
}

TEST_F(ServerLimitsTest, ShutdownEndsRequestsInFlightAndJoinsEveryThread) {
  const long before = ThreadCount();
  Limits limits;
  limits.workers = 4;
  Start(limits);
  auto holding = Handshaken();
  Send(*holding, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  auto reading = Handshaken();
  Send(*reading, "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\npart");
  auto idle = Handshaken();
  EXPECT_EQ(Get(*idle, "/idle"), Ok("/idle"));
  backend_.WaitHolding(1);
  EXPECT_GT(ThreadCount(), before);

  bool endWaitsCalled = false;
  EXPECT_FALSE(server_->Shutdown(200ms, [&] {
    endWaitsCalled = true;
    backend_.Release();
  }));
  EXPECT_TRUE(endWaitsCalled);
  EXPECT_EQ(backend_.returned, 1);
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(server_->OpenConnections(), 0u);
  const int calls = backend_.calls;
  for (auto* stream : {holding.get(), reading.get(), idle.get()}) EXPECT_TRUE(ClosedWithin(Fd(*stream), kPatience));
  EXPECT_EQ(backend_.calls, calls);
  server_.reset();
}

TEST_F(ServerLimitsTest, ShutdownWithNothingInFlightIsQuiet) {
  Start({});
  auto idle = Handshaken();
  EXPECT_EQ(Get(*idle, "/idle"), Ok("/idle"));
  EXPECT_TRUE(server_->Shutdown(2s));
  EXPECT_TRUE(ClosedWithin(Fd(*idle), kPatience));
}

// The count includes the descriptor that the directory iterator itself holds while it runs.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// User and system time of all threads in the process, so a busy event loop shows up here.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(ServerLimitsTest, OutOfDescriptorsTheServerPausesAcceptingAndGoesOnLater) {
  Start({});
  auto served = Handshaken();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = OpenDescriptors() + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Clients connect until the process has no descriptor left, for them or
  // for the server's side of them. (Nothing may throw meanwhile: the
  // sanitizers' runtime, checking the exception, needs a descriptor too.)
  std::vector<tcp::socket> waiting;
  for (int i = 0; i < 64; ++i) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->Port()}, ec);
    if (ec) break;
    waiting.push_back(std::move(socket));
  }
  ASSERT_FALSE(waiting.empty());
  ASSERT_LT(waiting.size(), 64u);
  const double cpuBefore = CpuSeconds();
  std::this_thread::sleep_for(500ms);
  const double cpuUsed = CpuSeconds() - cpuBefore;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  // The accept that failed did not spin, and nothing ended: the open
  // connection is served, and so are those that waited in the backlog.
  EXPECT_LT(cpuUsed, 0.25);
  EXPECT_EQ(Get(*served, "/still"), Ok("/still"));
  Tls late(std::move(waiting.back()), client_);
  late.handshake(asio::ssl::stream_base::client);
  EXPECT_EQ(Get(late, "/late"), Ok("/late"));
}

TEST(ConnectionTable, TakesItsRoomFromTheHardDescriptorLimitLessTheReserve) {
  // In a child, whose limit can be lowered without touching this process's.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t hard = std::min<rlim_t>(limit.rlim_max, 1 << 24);
    if (hard < 4 * kDescriptorReserve) ::_exit(2);
    limit.rlim_cur = 2 * kDescriptorReserve + 1;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t room = ConnectionsWithinDescriptorLimit();
    ::getrlimit(RLIMIT_NOFILE, &limit);
    ::_exit(limit.rlim_cur == limit.rlim_max && room == hard - kDescriptorReserve ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the hard descriptor limit is too low to tell";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(ServerLimitsTest, StartFailsWithAnErrorWhenItsThreadsCannotBeMade) {
  // In a child whose address space has room for a few hundred thread
  // stacks, not for the ten thousand workers asked for.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit space{};
    space.rlim_cur = space.rlim_max = static_cast<rlim_t>(StatusField("VmSize") + 1024 * 1024) * 1024;
    ::setrlimit(RLIMIT_AS, &space);
    Limits limits;
    limits.workers = 10'000;
    auto started = Server::Start(0, ServerTls(), [](Request&) { return Response::Empty(200); }, limits);
    ::_exit(!started && started.error().Text().starts_with("start server threads") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// By hand (--gtest_also_run_disabled_tests): what 10,000 idle connections
// and 500 stuck in their handshake or headers cost the server. The peers
// live in a child process, so that the resident memory measured is the
// server's alone.
TEST_F(ServerLimitsTest, DISABLED_TenThousandIdleAndFiveHundredSlowConnectionsCostLittleMemory) {
  Limits limits;
  limits.maxConnections = 20'000;
  limits.maxConnectionsPerAddress = 20'000;
  Start(limits);
  const long before = StatusField("VmRSS");
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    std::vector<tcp::socket> idle;
    std::vector<std::unique_ptr<Tls>> slow;
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), server_->Port());
    for (int i = 0; i < 10'000; ++i) {
      idle.emplace_back(io);
      idle.back().open(tcp::v4());
      idle.back().bind({asio::ip::make_address("127.0.2." + std::to_string(1 + i % 100)), 0});
      idle.back().connect(server);
    }
    // 250 that began a handshake (a record header promising more), 250
    // with half a request's headers.
    for (int i = 0; i < 250; ++i) {
      idle.emplace_back(io);
      idle.back().connect(server);
      asio::write(idle.back(), asio::buffer(std::string_view("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
    }
    for (int i = 0; i < 250; ++i) {
      slow.push_back(std::make_unique<Tls>(io, tls));
      slow.back()->next_layer().connect(server);
      slow.back()->handshake(asio::ssl::stream_base::client);
      asio::write(*slow.back(), asio::buffer(std::string_view("POST /api/v1/register HTTP/1.1\r\nHost: x\r\nX-")));
    }
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(finish[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_TRUE(WaitUntil([&] { return server_->OpenConnections() >= 10'500; }));
  std::this_thread::sleep_for(500ms);
  const long grownKiB = StatusField("VmRSS") - before;
  const std::size_t open = server_->OpenConnections();
  const long threads = ThreadCount();
  (void)!::write(finish[1], &byte, 1);
  ::waitpid(child, nullptr, 0);
  std::printf("%zu connections held: %ld threads, +%ld KiB resident (%ld bytes each)\n", open, threads, grownKiB,
              grownKiB * 1024 / static_cast<long>(std::max<std::size_t>(open, 1)));
  EXPECT_EQ(open, 10'500u);
  EXPECT_LT(grownKiB, 200 * 1024);
}

}  // namespace
}  // namespace nivra::platform::http
