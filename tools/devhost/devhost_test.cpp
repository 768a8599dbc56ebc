// nivra-devhost as a real process in a temporary home, reached over
// 127.0.0.1 the way the page reaches it.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <future>
#include <regex>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/app/app.h"
#include "backend/core/modules/filestore/testing/filestore_fixture.h"
#include "backend/testsupport/child_process.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {

// Puts a file into the vault as a receive would, before the host starts.
class AppTestPeer {
 public:
  // Returns the new file's ID, or 0 when StoreFile fails, so a caller has to rule out 0 before
  // building a path from it.
  static std::int64_t Store(App& app, const std::string& name, const std::string& mime, const std::string& content) {
    filestore::testing::StringReader body(content);
    std::int64_t folder = 0;
    {
      // The lock covers just the copy of the folder ID. The block ends before snapshot and
      // StoreFile run, so this function does not hold refsMu_ while the file is written.
      std::lock_guard lock(app.refsMu_);
      folder = app.defaultFolderID_;
    }
    // Size, digest and reader all come from the same string, so what is declared about the file
    // agrees with the bytes that are read.
    auto stored = app.snapshot(app.fileService_)
                      ->StoreFile(folder, static_cast<std::int64_t>(content.size()),
                                  filestore::testing::Sha256Hex(content), name, mime, body);
    return stored ? stored->ID : 0;
  }
};

}  // namespace nivra::app

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;
using nivra::testsupport::ChildProcess;
using nivra::testsupport::TempHome;
using namespace std::chrono_literals;

// Bounds for what never happens when things work; they never pace a test.
constexpr auto kStart = 30s;
constexpr int kReadTimeoutSeconds = 30;

// The parts of an answer the tests look at, copied into strings so they outlive the parser in
// Send. A header the host did not send is an empty string here.
struct Reply {
  unsigned status = 0;
  std::string contentType;
  std::string csp;
  std::string body;
  std::string contentRange;
  std::string cacheControl;
  std::string nosniff;
};

// One TCP connection, used either for requests through Send and Call or, after OpenEvents, as an
// event stream. The two ways must not be mixed on one object: Send keeps bytes read ahead in
// buffer_, the stream keeps them in stream_, and neither looks into the other.
class Connection {
 public:
  // Connects at once and throws if nothing listens on the port. host_ includes the port, as a
  // browser's Host header would for a port other than 80.
  explicit Connection(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    timeval tv{kReadTimeoutSeconds, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    host_ = "127.0.0.1:" + std::to_string(port);
  }

  // Sends one HTTP/1.1 request and reads its whole answer. The connection stays open afterwards
  // unless the host closes it, so several calls can follow one another. An empty host means this
  // connection's own address; an empty range or body leaves out the header that goes with it.
  Reply Send(http::verb verb, const std::string& target, const std::string& body = {},
             const std::string& contentType = "application/json", const std::string& host = {},
             const std::string& range = {}) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, host.empty() ? host_ : host);
    if (!range.empty()) req.set(http::field::range, range);
    if (!body.empty()) req.set(http::field::content_type, contentType);
    req.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is in place.
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    // Beast's default limit for a response body is 8 MB; this raises it to 64 MiB.
    parser.body_limit(64 << 20);
    // An answer to HEAD may state a Content-Length but carries no body. Without the skip the
    // parser would wait for bytes that do not come.
    if (verb == http::verb::head) parser.skip(true);
    // The read may take in more than one message's bytes, so the buffer belongs to the connection
    // and keeps the rest for the next Send.
    http::read(socket_, buffer_, parser);
    const auto& res = parser.get();
    return {res.result_int(),
            std::string(res[http::field::content_type]),
            std::string(res["Content-Security-Policy"]),
            res.body(),
            std::string(res[http::field::content_range]),
            std::string(res[http::field::cache_control]),
            std::string(res["X-Content-Type-Options"])};
  }

  // A method that fails is still answered with status 200 and an "error" member, so the status
  // check here holds for both outcomes and callers compare the JSON. A body that is not JSON makes
  // parse throw.
  json Call(const std::string& method, const json& args) {
    Reply reply = Send(http::verb::post, "/bridge/call", json{{"method", method}, {"args", args}}.dump());
    EXPECT_EQ(reply.status, 200u) << method << ": " << reply.body;
    return json::parse(reply.body);
  }

  // Opens the event stream and returns once the host has registered it.
  void OpenEvents() {
    // The request is written by hand and its answer read in pieces, because http::read waits for a
    // complete message and an event stream stays open.
    const std::string req = "GET /bridge/events HTTP/1.1\r\nHost: " + host_ + "\r\nAccept: text/event-stream\r\n\r\n";
    asio::write(socket_, asio::buffer(req));
    const std::string head = ReadUntil("\r\n\r\n");
    EXPECT_NE(head.find("200 OK"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
    // A block starting with a colon is a comment in the event stream format, not an event. Taking
    // it off here leaves the first real event for NextEvent, and waiting for it lets a test count
    // on this stream in its next TestEmit.
    EXPECT_EQ(ReadUntil("\n\n"), ": subscribed\n\n");
  }

  // The next event block of the stream ("event: ...\ndata: ...\n\n").
  std::string NextEvent() { return ReadUntil("\n\n"); }

 private:
  // Returns the text up to and including the delimiter. read_until may read past it, and the
  // surplus stays in stream_: if "a\n\nb\n\n" arrives at once, n is 3, "a\n\n" is returned and the
  // next call finds "b\n\n" without reading the socket. Throws if the stream ends first.
  std::string ReadUntil(const std::string& delimiter) {
    const std::size_t n = asio::read_until(socket_, asio::dynamic_buffer(stream_), delimiter);
    std::string block = stream_.substr(0, n);
    stream_.erase(0, n);
    return block;
  }

  // Declared before the socket, which is built on it and must be destroyed before it.
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::string stream_;
  std::string host_;
};

// Gives each test a home and a host process of its own, so passwords and locks do not carry over.
// home_ is declared first: it exists before SetUp starts the host and is destroyed after host_.
class DevhostTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({"--test-hooks"}); }

  // Starts the host and learns its port from the first line it prints. A failed assertion leaves
  // port_ at 0, and when that happens within SetUp GoogleTest skips the test's body.
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), NIVRA_DEVHOST);
    host_ = std::make_unique<ChildProcess>(args);
    auto line = host_->ReadLine(kStart);
    ASSERT_TRUE(line) << "no first line from nivra-devhost";
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*line, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)"))) << *line;
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
  }

  TempHome home_;
  std::unique_ptr<ChildProcess> host_;
  std::uint16_t port_ = 0;
};

TEST_F(DevhostTest, CallsAnswerWithTheResultOrTheErrorText) {
  Connection c(port_);
  struct Case {
    const char* method;
    const char* args;
    const char* answer;
  };
  // The rows run in order against one host and build on each other. GetStoredFolders fails because
  // no password has been created yet, CreatePassword turns IsFirstTimeSetup to false, and LockApp
  // comes before the two password checks. A new row has to fit the state at its place.
  const Case cases[] = {
      {"IsFirstTimeSetup", "[]", R"({"result":true})"},
      {"IsDevelopment", "[]", R"({"result":false})"},
      {"GetServerPIN", "[]", R"({"result":""})"},
      {"GetFilesInFolder", R"(["3"])",
       R"({"error":"error parsing arguments: argument 1: expected an integer, got a string"})"},
      {"GetFilesInFolder", "[1.5]",
       R"({"error":"error parsing arguments: argument 1: expected an integer, got the fraction 1.5"})"},
      {"GetStoredFolders", "[]", R"({"error":"file service not initialized"})"},
      {"CreatePassword", R"(["correct horse"])", R"({"result":null})"},
      {"IsFirstTimeSetup", "[]", R"({"result":false})"},
      {"LockApp", "[]", R"({"result":null})"},
      {"VerifyPassword", R"(["wrong horse"])", R"({"error":"invalid password"})"},
      {"VerifyPassword", R"(["correct horse"])", R"({"result":null})"},
      {"Startup", "[]", R"({"error":"unknown method \"Startup\""})"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.Call(k.method, json::parse(k.args)).dump(), k.answer) << k.method << " " << k.args;
  }
  // Also shows that the child process worked in the temporary home.
  EXPECT_TRUE(std::filesystem::exists(home_.DataHome() / "Nivra" / ".nvault"));
}

TEST_F(DevhostTest, RefusesRequestsThatAreNotBridgeCalls) {
  Connection c(port_);
  struct Case {
    http::verb verb;
    const char* target;
    const char* body;
    const char* contentType;
    const char* host;
    unsigned status;
  };
  // The row answered with 200 is the control: the 415 and 403 rows differ from it in content type
  // or host alone, so nothing else can explain their refusal. An empty host stands for the
  // connection's own address.
  const Case cases[] = {
      {http::verb::get, "/bridge/call", "", "", "", 405},
      {http::verb::post, "/bridge/call", "not json", "application/json", "", 400},
      {http::verb::post, "/bridge/call", R"({"args": []})", "application/json", "", 400},
      {http::verb::post, "/bridge/call", R"({"method": "IsDevelopment"})", "text/plain", "", 415},
      {http::verb::post, "/bridge/call", R"({"method": "IsDevelopment"})", "application/json", "", 200},
      {http::verb::post, "/bridge/call", R"({"method": "IsDevelopment"})", "application/json", "evil.example:80", 403},
  };
  for (const Case& k : cases) {
    // A refused host closes the connection, so each case gets its own.
    Connection fresh(port_);
    EXPECT_EQ(fresh.Send(k.verb, k.target, k.body, k.contentType, k.host).status, k.status) << k.body;
  }
}

TEST_F(DevhostTest, ServesThePageWithTheRuntimeInFrontAndTheDocumentForEveryRoute) {
  Connection c(port_);
  const Reply root = c.Send(http::verb::get, "/");
  EXPECT_EQ(root.status, 200u);
  EXPECT_EQ(root.contentType, "text/html; charset=utf-8");
  EXPECT_NE(root.csp.find("default-src 'self'"), std::string::npos);
  const auto runtime = root.body.find(R"(<script src="/bridge/runtime.js"></script>)");
  const auto page = root.body.find(R"(<script type="module")");
  ASSERT_NE(runtime, std::string::npos) << root.body;
  ASSERT_NE(page, std::string::npos) << root.body;
  // The order matters as well as the presence: a classic script runs as the parser meets it, a
  // module script after parsing, so the runtime is in place before the page's code starts.
  EXPECT_LT(runtime, page);
  EXPECT_NE(root.body.find(R"(<div id="root"></div>)"), std::string::npos);

  // A path that is a route within the page gets the document itself, while a missing asset gets
  // 404, so a lost script is not answered with HTML.
  EXPECT_EQ(c.Send(http::verb::get, "/folder/3").body, root.body);
  EXPECT_EQ(c.Send(http::verb::get, "/assets/missing.js").status, 404u);

  const Reply script = c.Send(http::verb::get, "/bridge/runtime.js");
  EXPECT_EQ(script.contentType, "text/javascript; charset=utf-8");
  // returnsValue tells methods that answer null, such as VerifyPassword, from those with a result,
  // such as TestEmit with its count.
  EXPECT_NE(script.body.find(R"({"name":"VerifyPassword","returnsValue":false})"), std::string::npos);
  EXPECT_NE(script.body.find(R"({"name":"TestEmit","returnsValue":true})"), std::string::npos);

  // The bundle's name is taken from the page rather than written here. The /assets/ prefix keeps
  // the runtime script, which also ends in .js, from matching.
  const std::regex asset(R"(/assets/[A-Za-z0-9_.-]+\.js)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(root.body, match, asset));
  const Reply bundle = c.Send(http::verb::get, match[0]);
  EXPECT_EQ(bundle.status, 200u);
  EXPECT_EQ(bundle.contentType, "text/javascript; charset=utf-8");
  EXPECT_GT(bundle.body.size(), 1000u);
}

TEST_F(DevhostTest, EventsReachTheStreamsOpenAtThatMomentOnly) {
  Connection calls(port_);
  // TestEmit answers with the number of streams the event went to, here none. The first stream's
  // first event below is "ab12", which shows that this earlier one was not kept for it.
  EXPECT_EQ(calls.Call("TestEmit", json::parse(R"(["certificate-hash", "before"])")).dump(), R"({"result":0})");

  Connection first(port_);
  first.OpenEvents();
  EXPECT_EQ(calls.Call("TestEmit", json::parse(R"(["certificate-hash", "ab12"])")).dump(), R"({"result":1})");
  EXPECT_EQ(first.NextEvent(), "event: certificate-hash\ndata: \"ab12\"\n\n");

  Connection second(port_);
  second.OpenEvents();
  const json payload = {{"sessionId", "s-1"}, {"transferOngoing", true}};
  // A braced list starting with a plain string becomes a JSON array, so the arguments are the
  // event's name and its payload. The result is 2 because both streams are open by now.
  EXPECT_EQ(calls.Call("TestEmit", json{"close-connection", payload}).dump(), R"({"result":2})");
  const std::string expected = "event: close-connection\ndata: " + payload.dump() + "\n\n";
  EXPECT_EQ(first.NextEvent(), expected);
  EXPECT_EQ(second.NextEvent(), expected);
}

TEST_F(DevhostTest, CallsOnSeparateConnectionsOverlap) {
  // The held call can only finish once the second call has run.
  auto held = std::async(std::launch::async, [&] { return Connection(port_).Call("TestHold", json::array()); });
  Connection c(port_);
  json released;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The answer is the number of held calls let go, so it stays 0 until TestHold has reached the
    // host. TestHold needs its own connection, since its answer is outstanding while this one is
    // used.
    released = c.Call("TestRelease", json::array());
    if (released["result"] == 1) break;  // the hold may not have arrived yet
  }
  EXPECT_EQ(released.dump(), R"({"result":1})");
  ASSERT_EQ(held.wait_for(kStart), std::future_status::ready);
  EXPECT_EQ(held.get().dump(), R"({"result":null})");
}

// The route the viewer reads files through, over real HTTP: the full rules
// are the content route's own test; here, that the host carries them, ranges
// on a kept-alive connection, and the refusal once locked.
TEST(DevhostContentTest, ServesStoredFilesByRangeUntilLocked) {
  TempHome home;
  // A fixed seed gives the same bytes on every run, and random content makes a range read from the
  // wrong offset show up, which a file of zeros would hide.
  std::mt19937 random(5);
  std::string video(700'000, '\0');
  for (char& c : video) c = static_cast<char>(random());
  std::int64_t id = 0;
  {
    // The vault is filled in this process, then the app is shut down and released at the end of
    // the block before the host opens the same home. The ID stays valid because it belongs to the
    // stored file.
    auto app = nivra::app::NewApp();
    app->Startup(std::make_shared<nivra::testsupport::RecordingContext>());
    ASSERT_TRUE(app->CreatePassword("correct horse"));
    id = nivra::app::AppTestPeer::Store(*app, "clip.mp4", "video/mp4", video);
    ASSERT_NE(id, 0);
    app->Shutdown();
  }
  ChildProcess host({NIVRA_DEVHOST});
  auto line = host.ReadLine(kStart);
  ASSERT_TRUE(line);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*line, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)"))) << *line;
  Connection c(static_cast<std::uint16_t>(std::stoi(match[1])));
  const std::string path = "/files/" + std::to_string(id) + "/content";

  // A newly started host is locked, whatever the app above had unlocked. The 403 leaves the
  // connection open, and the password call goes over it next.
  EXPECT_EQ(c.Send(http::verb::get, path).status, 403u);
  ASSERT_EQ(c.Call("VerifyPassword", {"correct horse"}), json({{"result", nullptr}}));

  Reply whole = c.Send(http::verb::get, path);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.contentType, "video/mp4");
  EXPECT_EQ(whole.csp, "sandbox; default-src 'none'");
  EXPECT_EQ(whole.cacheControl, "no-store");
  EXPECT_EQ(whole.nosniff, "nosniff");
  // Compared inside EXPECT_TRUE so that a failure does not print 700,000 bytes of binary data.
  EXPECT_TRUE(whole.body == video);
  // Both ends of a byte range are inclusive, so 300000-300009 is 10 bytes, the same as
  // substr(300'000, 10).
  Reply middle = c.Send(http::verb::get, path, {}, {}, {}, "bytes=300000-300009");
  EXPECT_EQ(middle.status, 206u);
  EXPECT_EQ(middle.contentRange, "bytes 300000-300009/700000");
  EXPECT_TRUE(middle.body == video.substr(300'000, 10));
  // The last byte is at offset 699999, so a range starting at 700000 holds nothing and the answer
  // names just the total size.
  Reply past = c.Send(http::verb::get, path, {}, {}, {}, "bytes=700000-");
  EXPECT_EQ(past.status, 416u);
  EXPECT_EQ(past.contentRange, "bytes */700000");
  // Send reads no body for HEAD, so if the host sent one, its bytes would spoil the answer to the
  // next request on this connection.
  EXPECT_EQ(c.Send(http::verb::head, path).status, 200u);
  EXPECT_EQ(c.Send(http::verb::get, "/files/" + std::to_string(id + 1) + "/content").status, 404u);

  ASSERT_EQ(c.Call("LockApp", json::array()), json({{"result", nullptr}}));
  // The same connection has already been served this file, so the lock has to be checked per
  // request, not per connection.
  Reply locked = c.Send(http::verb::get, path);
  EXPECT_EQ(locked.status, 403u);
  EXPECT_TRUE(locked.body.empty());
}

TEST(DevhostPortTest, HonoursTheChosenPortAndReportsOneThatIsTaken) {
  TempHome home;
  ChildProcess first({NIVRA_DEVHOST});
  auto line = first.ReadLine(kStart);
  ASSERT_TRUE(line);
  const std::string port = line->substr(line->rfind(':') + 1, line->size() - line->rfind(':') - 2);

  // The first host is still running and holds the port, so the second cannot listen and ends with
  // status 1. The malformed port further down ends with 2, which keeps a wrong command line apart
  // from a failed start.
  ChildProcess second({NIVRA_DEVHOST, "--port", port});
  auto status = second.Wait(kStart);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
  EXPECT_FALSE(second.ReadLine(1s)) << "nothing on standard output when it cannot listen";

  ChildProcess usage({NIVRA_DEVHOST, "--port", "http"});
  status = usage.Wait(kStart);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
}

TEST(DevhostStartTest, AStartThatCannotMakeItsDirectoriesEndsWithTheFatalLog) {
  TempHome home;
  // The cache home is a file, so the temporary directory falls back to the
  // working directory, where a file of that name is in the way.
  nivra::testsupport::WriteFileText(home.Root() / "cache-file", "");
  home.SetEnv("XDG_CACHE_HOME", (home.Root() / "cache-file").string());
  nivra::testsupport::WriteFileText(home.Root() / "work" / "temp", "");
  // Standard error is joined to standard output so that ReadLine sees the log too. The working
  // directory is the one with the file "temp" in it, which makes the fallback fail as well.
  ChildProcess host({NIVRA_DEVHOST}, {}, ChildProcess::Stderr::kWithStdout, (home.Root() / "work").string());
  std::string output;
  while (auto line = host.ReadLine(kStart)) output += *line + "\n";
  const auto status = host.Wait(kStart);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
  // The fatal line comes last; the log before it says why.
  EXPECT_TRUE(output.ends_with("\nFailed to initialize auth service: initialization failed\n")) << output;
  // Searched for rather than compared whole, since what follows the colon depends on the path and
  // the system's error text.
  EXPECT_NE(output.find(" ERROR auth: failed to create temp directory: "), std::string::npos) << output;
}

}  // namespace
