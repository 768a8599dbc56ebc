// The bridge inside the real web view: shell::Run on a private Xvfb display
// with a probe page and a handful of test operations. The page reports what
// it saw; the test then closes the window as a person would. (GTK starts
// once per process, so the no-display case is the window smoke test's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <future>
#include <unistd.h>
#include <mutex>
#include <set>
#include <thread>

#include "backend/platform/contenthttp/contentserve/byte_range.h"
#include "backend/platform/shell/shell.h"
#include "backend/platform/shell/testing/probe_page.h"
#include "backend/testsupport/temp_home.h"
#include "backend/testsupport/x_display.h"

namespace nivra::platform::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page sends these texts back inside its report, where the test compares them letter for
// letter. Changing one here means changing the expected JSON too, except for ErrNotReleased, which
// no expected value holds.
const Error ErrInvalidPassword{"invalid password"};
const Error ErrParsing{"error parsing arguments: argument 1: expected an integer, got a string"};
const Error ErrNotReleased{"not released"};

// The operations the probe page calls, and the record of what they saw. mu_ guards held_,
// releasedAll_ and threads_, since calls run on several threads at once.
class ProbeOperations {
 public:
  // The returned binder captures `this`, so the object has to outlive the shell::Run that uses it.
  // A name listed here needs a branch in Call, or it simply resolves with null.
  bridge::Binder Binder() {
    return {
        {{"Echo", true},
         {"FailWithWrongPassword", false},
         {"Nothing", false},
         {"Strict", false},
         {"Emit", false},
         {"Hold", false},
         {"Release", true},
         {"Report", false}},
        [this](std::string_view method, const json& args) { return Call(method, args); },
    };
  }

  // Runs from onStartup, before the page loads, so Emit finds ctx_ set.
  void SetContext(std::shared_ptr<AppContext> ctx) { ctx_ = std::move(ctx); }

  // To be called once: a promise hands out a single future.
  std::future<json> Reported() { return reported_.get_future(); }
  std::set<std::thread::id> CallThreads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  Result<json> Call(std::string_view method, const json& args) {
    {
      // The lock ends with this block because Hold and Release take mu_ again below, and a
      // std::mutex locked twice by one thread would deadlock.
      std::lock_guard lock(mu_);
      threads_.insert(std::this_thread::get_id());
    }
    // Gives back the whole argument array, so the page sees its arguments as one list after the
    // trip both ways through JSON.
    if (method == "Echo") return args;
    if (method == "FailWithWrongPassword") return Fail(ErrInvalidPassword);
    if (method == "Nothing") return json(nullptr);
    // Rejects without looking at the arguments; what is tested is that a long message with colons
    // and commas arrives unchanged.
    if (method == "Strict") return Fail(ErrParsing);
    if (method == "Emit") {
      ctx_->EmitEvent(args[0].get<std::string>(), args[1]);
      return json(nullptr);
    }
    // Waits until a Release call arrives on another thread; wait_for gives up mu_ meanwhile, so
    // that call can get in. After 60 s it rejects, sooner than the 90 s the test gives the whole
    // report. releasedAll_ is never reset, so a later Hold returns at once.
    if (method == "Hold") {
      std::unique_lock lock(mu_);
      ++held_;
      const bool released = changed_.wait_for(lock, 60s, [&] { return releasedAll_; });
      --held_;
      if (!released) return Fail(ErrNotReleased);
      return json(nullptr);
    }
    if (method == "Release") {
      std::lock_guard lock(mu_);
      // Zero tells the page that no Hold is waiting yet, and nothing is released.
      if (held_ == 0) return json(0);
      releasedAll_ = true;
      changed_.notify_all();
      // Still under the lock, so no woken Hold has lowered held_ yet: with one Hold waiting the
      // answer is 1, the "released" value the test expects.
      return json(held_);
    }
    if (method == "Report") {
      // While the page still holds the video.
      stray_ = FilesOpenInChildren();
      if (args[0].contains("content") && args[0]["content"].contains("mediaBase")) {
        media_ = AskMediaServer(args[0]["content"]["mediaBase"].get<std::string>());
      }
      // Comes last: once the future is ready the window may be closed and the test goes on to read
      // stray_ and media_, so both must be filled before. A promise takes one value, so the page
      // may report only once.
      reported_.set_value(args[0]);
    }
    return json(nullptr);
  }

  // Files the web view's processes hold open where a stored file's bytes
  // must never be: a temporary directory or the home.
  static std::vector<std::string> FilesOpenInChildren() {
    std::vector<std::string> stray;
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent";
    // What this process holds too came down from whoever started the test
    // (CTest's log, say, when the build lives under /tmp): not the web view's.
    std::set<std::string> ours;
    std::error_code own;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", own)) {
      ours.insert(std::filesystem::read_symlink(fd.path(), own).string());
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string status;
      try {
        status = testsupport::ReadFileText(entry.path() / "status");
      } catch (...) {
        // A process can end between the listing and the read; it is passed over.
        continue;
      }
      // Keeps direct children only. The tab and the newline make the number match whole, so parent
      // 12 is not found in "PPid:\t123".
      if (status.find("PPid:\t" + std::to_string(::getpid()) + "\n") == std::string::npos) continue;
      std::error_code ec;
      for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        // An error here means the descriptor was closed since the listing, leaving no target to
        // judge.
        if (ec || ours.contains(target)) continue;
        if (target.starts_with("/tmp") || target.starts_with("/var/tmp") || target.starts_with(home) ||
            target.find("WebKit-Media") != std::string::npos) {
          stray.push_back(target);
        }
      }
    }
    return stray;
  }

  // The media server as another program on the machine would meet it.
  static json AskMediaServer(const std::string& base) {
    std::smatch parts;
    // The whole address must match: group 1 is the port, group 2 the secret with its leading
    // slash. Anything else is returned as it is, so the failed comparison shows the odd address.
    if (!std::regex_match(base, parts, std::regex(R"(http://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}))"))) return base;
    const std::string host = "127.0.0.1:" + parts[1].str();
    // One request on a connection of its own. The Host header is passed apart from the address
    // connected to, so "otherHost" reaches the same server under the name localhost. Failures come
    // back as plain strings, which can't equal the expected objects.
    auto get = [&](const std::string& target, const std::string& hostHeader) -> json {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      boost::beast::error_code ec;
      socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(parts[1]))}, ec);
      if (ec) return "no connection";
      namespace http = boost::beast::http;
      http::request<http::empty_body> req{http::verb::get, target, 11};
      req.set(http::field::host, hostHeader);
      req.set(http::field::range, "bytes=2-5");
      http::write(socket, req, ec);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> res;
      http::read(socket, buffer, res, ec);
      if (ec) return "no answer";
      return {{"status", res.result_int()}, {"body", res.body()}};
    };
    return {{"withSecret", get(parts[2].str() + "/files/1/content", host)},
            {"withoutSecret", get("/files/1/content", host)},
            {"otherSecret", get("/0123456789abcdef0123456789abcdef/files/1/content", host)},
            {"otherHost", get(parts[2].str() + "/files/1/content", "localhost:" + parts[1].str())}};
  }

 public:
  std::vector<std::string> stray_;
  json media_;

 private:
  std::shared_ptr<AppContext> ctx_;
  std::promise<json> reported_;
  std::mutex mu_;
  std::condition_variable changed_;
  int held_ = 0;
  bool releasedAll_ = false;
  std::set<std::thread::id> threads_;
};

// A body from memory, failing after `failAfter` bytes when asked to.
class StringBody final : public Reader {
 public:
  StringBody(std::string bytes, std::size_t failAfter) : bytes_(std::move(bytes)), failAfter_(failAfter) {}
  // Hands out the least of the room in `out`, the bytes left and the distance to failAfter_. With
  // failAfter_ 1000 and a 4096-byte buffer, the first read gives 1000 bytes and the second fails.
  // With npos it never fails and returns 0 once the bytes are used up.
  Result<std::size_t> Read(std::span<std::uint8_t> out) override {
    if (next_ >= failAfter_) return Fail(ErrNotReleased);
    const std::size_t count = std::min({out.size(), bytes_.size() - next_, failAfter_ - next_});
    std::memcpy(out.data(), bytes_.data() + next_, count);
    next_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t failAfter_;
  std::size_t next_ = 0;
};

// A 16 x 16 PNG.
std::string kPngBytes() {
  const std::string_view hex =
      "89504e470d0a1a0a0000000d4948445200000010000000100802000000909168360000001749444154789c63f8cfc04012224df5a8"
      "86510d434a030090f9ff01f9e1fa780000000049454e44ae426082";
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// What the content callback answers: the shell carries status, headers and
// body as they are, reading the body as the page does.
contentserve::Answer ProbeContent(std::string_view, std::string_view path, std::string_view range) {
  std::string bytes;
  std::string_view type = "text/plain; charset=utf-8";
  std::size_t failAfter = std::string::npos;
  if (path == "/files/1/content") {
    bytes = "0123456789";
  } else if (path == "/files/2/content") {
    // Far longer than the 1000 bytes delivered, so the failure strikes in the middle of the body.
    bytes = std::string(1 << 20, 'x');
    failAfter = 1000;
  } else if (path == "/files/4/content") {
    bytes = testsupport::ReadFileText(PROBE_VIDEO);
    type = "video/webm";
  } else if (path == "/files/3/content") {
    bytes = kPngBytes();
    type = "image/png";
  } else {
    return contentserve::Refusal(404);
  }
  const auto request = contentserve::ParseRange(range, static_cast<std::int64_t>(bytes.size()));
  contentserve::Answer answer = contentserve::PlanAnswer(request, static_cast<std::int64_t>(bytes.size()), type);
  // The body holds only the planned range: "bytes=2-5" of the ten digits gives first 2 and length
  // 4, so "2345". failAfter counts from the start of that slice.
  answer.body = std::make_unique<StringBody>(
      bytes.substr(static_cast<std::size_t>(request.range.first), static_cast<std::size_t>(request.range.length)),
      failAfter);
  return answer;
}

TEST(ShellBridgeTest, CallsAndEventsTravelThroughTheWebView) {
  testsupport::TempHome home;
  testsupport::XServer x;
  home.SetEnv("DISPLAY", x.Name());
  home.SetEnv("GDK_BACKEND", "x11");
  home.SetEnv("NO_AT_BRIDGE", "1");

  ProbeOperations operations;
  auto reported = operations.Reported();
  bool startedOnThisThread = false;
  Options options{
      .title = "Nivra bridge probe",
      .width = 640,
      .height = 480,
      .background = {27, 38, 54, 1},
      .icon = {},
      .page = probepage::Files(),
      .binder = operations.Binder(),
      .content = ProbeContent,
      .onStartup =
          [&, ui = std::this_thread::get_id()](std::shared_ptr<AppContext> ctx) {
            startedOnThisThread = std::this_thread::get_id() == ui;
            operations.SetContext(std::move(ctx));
          },
  };

  // Run blocks this thread until the window is closed, so another thread has to wait for the
  // report and close it.
  std::thread closer = testsupport::CloseOnceReported(x, "Nivra bridge probe", reported, 90s);
  // Not "Status": Xlib defines that name as a macro.
  const auto ran = shell::Run(std::move(options));
  // Joined before the first ASSERT, which may return early: destroying a thread that is still
  // joinable ends the process.
  closer.join();

  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_TRUE(startedOnThisThread);
  // Checks without waiting; get() on a report that never came would block forever.
  ASSERT_EQ(reported.wait_for(0s), std::future_status::ready) << "the probe page never reported";
  json report = reported.get();
  // Random at every start; the media server's own checks use it above.
  if (report.contains("content")) report["content"].erase("mediaBase");
  EXPECT_EQ(report, json::parse(R"({
    "echo": {"resolved": [1, "two", [3, null], {"four": 4}]},
    "failure": {"rejected": "invalid password", "type": "string"},
    "nothing": {"resolved": "undefined"},
    "parsing": {"rejected": "error parsing arguments: argument 1: expected an integer, got a string",
                "type": "string"},
    "events": {"removed": ["first"], "kept": ["first", {"n": 2}]},
    "overlap": {"released": 1, "held": {"resolved": "undefined"}},
    "content": {
      "part": {"status": 206, "range": "bytes 2-5/10", "body": "2345"},
      "whole": {"status": 200, "body": "0123456789", "sandbox": "sandbox; default-src 'none'"},
      "broken": "failed",
      "missing": 404,
      "imageWidth": 16,
      "video": {"duration": 5, "at": 3},
      "mediaRead": "refused",
      "cannotOpen": true
    },
    "cannotLeave": true
  })")) << report.dump(2);

  EXPECT_TRUE(operations.stray_.empty()) << ::testing::PrintToString(operations.stray_);
  EXPECT_EQ(operations.media_, json::parse(R"({
    "withSecret": {"status": 206, "body": "2345"},
    "withoutSecret": {"status": 404, "body": ""},
    "otherSecret": {"status": 404, "body": ""},
    "otherHost": {"status": 403, "body": ""}
  })"));

  const auto threads = operations.CallThreads();
  EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << "a call ran on the UI thread";
  // Hold waits in its call while Release runs in another, so a passing overlap needs at least two
  // threads.
  EXPECT_GT(threads.size(), 1u);
}

}  // namespace
}  // namespace nivra::platform::shell
