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

std::shared_ptr<asio::ssl::context> ServerTls() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  X509_sign(certificate, key, EVP_sha256());
  SSL_CTX_use_certificate(context->native_handle(), certificate);
  SSL_CTX_use_PrivateKey(context->native_handle(), key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

long StatusField(const std::string& field) { return testsupport::ProcessStatusField(field); }

long ThreadCount() { return StatusField("Threads"); }

// Whether the peer closes `fd` within `limit`; whatever it still sends (TLS
// records) is read and dropped.
bool ClosedWithin(int fd, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  char scratch[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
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

  std::atomic<int> calls = 0;
  std::atomic<int> returned = 0;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int holding_ = 0;
  bool released_ = false;
};

class ServerLimitsTest : public ::testing::Test {
 protected:
  void Start(Limits limits) {
    auto started = Server::Start(0, ServerTls(), backend_.AsHandler(), limits);
    ASSERT_TRUE(started) << started.error().Text();
    server_ = *started;
  }

  void TearDown() override {
    if (server_) server_->Shutdown(0s, [&] { backend_.Release(); });
  }

  tcp::socket Tcp(const char* from = "127.0.0.1") {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->Port()});
    return socket;
  }

  using Tls = asio::ssl::stream<tcp::socket>;
  std::unique_ptr<Tls> Handshaken(const char* from = "127.0.0.1") {
    auto stream = std::make_unique<Tls>(Tcp(from), client_);
    stream->handshake(asio::ssl::stream_base::client);
    return stream;
  }

  static void Send(Tls& stream, std::string_view bytes) { asio::write(stream, asio::buffer(bytes)); }

  // The next answer's status and body; status 0 when the connection ended.
  std::pair<unsigned, std::string> Answer(Tls& stream) {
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

  static std::pair<unsigned, std::string> Ok(const std::string& path) { return {200, "at " + path + "\n"}; }

  static int Fd(Tls& stream) { return stream.next_layer().native_handle(); }

  Backend backend_;
  std::shared_ptr<Server> server_;
  asio::io_context io_;
  asio::ssl::context client_{asio::ssl::context::tls_client};
  std::map<Tls*, boost::beast::flat_buffer> buffers_;
};

TEST_F(ServerLimitsTest, BeyondACeilingANewConnectionIsClosedAtOnceAndOpenOnesAreStillServed) {
  struct Case {
    const char* name;
    std::size_t total;
    std::size_t perAddress;
    // Whether another address is still let in once the ceiling is reached.
    bool otherAddressServed;
  };
  for (const Case& c : {Case{"total", 3, 64, false}, Case{"per address", 64, 3, true}}) {
    SCOPED_TRACE(c.name);
    Limits limits;
    limits.maxConnections = c.total;
    limits.maxConnectionsPerAddress = c.perAddress;
    Start(limits);
    std::vector<std::unique_ptr<Tls>> open;
    for (int i = 0; i < 3; ++i) {
      open.push_back(Handshaken());
      ASSERT_EQ(Get(*open.back(), "/first"), Ok("/first"));
    }
    tcp::socket refused = Tcp();
    EXPECT_TRUE(ClosedWithin(refused.native_handle(), kPatience));
    EXPECT_EQ(Get(*open.front(), "/again"), Ok("/again"));

    if (c.otherAddressServed) {
      auto other = Handshaken("127.0.0.2");
      EXPECT_EQ(Get(*other, "/other"), Ok("/other"));
    } else {
      tcp::socket other = Tcp("127.0.0.2");
      EXPECT_TRUE(ClosedWithin(other.native_handle(), kPatience));
    }
    // A place freed is taken again.
    open.pop_back();
    EXPECT_TRUE(WaitUntil([&] { return server_->OpenConnections() < 3; }));
    auto later = Handshaken();
    EXPECT_EQ(Get(*later, "/later"), Ok("/later"));

    open.clear();
    server_->Shutdown(0s);
    server_.reset();
    buffers_.clear();
  }
}

TEST_F(ServerLimitsTest, EachWaitingPhaseEndsAtItsLimit) {
  Limits limits;
  limits.handshakeTimeout = 300ms;
  limits.headerTimeout = 300ms;
  limits.bodyTimeout = 300ms;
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
  EXPECT_EQ(backend_.calls, 2);  // "/body" and "/one" above
}

TEST_F(ServerLimitsTest, APeerThatKeepsSendingSlowlyWithinTheLimitsIsServed) {
  Limits limits;
  // Each limit is twelve times the pause that must fit in it, so that a
  // test thread a busy machine wakes late still keeps to it.
  limits.headerTimeout = 1200ms;
  limits.bodyTimeout = 600ms;
  limits.keepAliveTimeout = 1200ms;
  Start(limits);
  auto stream = Handshaken();
  // Headers in three pieces within their limit, then a body a byte every
  // 50 ms: almost three times as long as one body wait may be.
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
    idle.push_back(Handshaken(i % 2 == 0 ? "127.0.0.1" : "127.0.0.3"));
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

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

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
