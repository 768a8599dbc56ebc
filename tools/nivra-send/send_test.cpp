#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "backend/testsupport/temp_home.h"
#include "tools/nivra-send/sender.h"
#include "tools/nivra-send/testing/test_files.h"
#include "tools/nivra-send/testing/test_peer.h"

namespace nivra::send {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Reply;
using testing::RecordedRequest;
using testing::TestPeer;
using testing::Pattern;
using testing::Sha256;

constexpr const char* kPin = "123456";

// Short enough that a sender waiting for nothing fails the test quickly,
// long enough for a loaded machine.
Timeouts TestTimeouts() {
  using std::chrono::seconds;
  Timeouts timeouts;
  timeouts.connect = seconds(10);
  timeouts.request = seconds(20);
  timeouts.registration = seconds(20);
  timeouts.prepare = seconds(20);
  timeouts.close = seconds(10);
  timeouts.upload = {.piece = seconds(20), .answer = seconds(20)};
  return timeouts;
}

// 32 bytes are ten groups of three and two bytes more, so the text has 4 * 11 = 44 characters and
// exactly one "=" at the end. The loop checks the 43 before it, which also rules out a second "=".
bool IsBase64OfThirtyTwoBytes(const std::string& text) {
  if (text.size() != 44 || text.back() != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

// Comparing the whole set of keys makes a test fail on an additional field as well as on a missing
// one.
std::set<std::string> Keys(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// An answer that is held back, for tests in which the sender must be released by its own timeout
// or by a signal.
Reply Hold() {
  Reply reply;
  reply.hold = true;
  return reply;
}

// `status` starts at -1 so that a run that never set it cannot pass for a real exit status.
// `report` stays null without --json.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  json report;  // with --json
};

class SendTest : public ::testing::Test {
 protected:
  // Places the file below "files" in the temporary home, apart from what else is kept there, and
  // returns the full path for the command line.
  fs::path Write(const fs::path& relative, const std::string& data) {
    const auto path = home_.Root() / "files" / relative;
    nivra::testsupport::WriteFileText(path, data);
    return path;
  }

  // The order is relied on elsewhere: the port's value sits at index 3, where a test replaces it
  // with a closed port.
  std::vector<std::string> ReceiverArgs(const std::string& fingerprint) const {
    return {"--address", "127.0.0.1", "--port", std::to_string(peer_.Port()), "--pin", kPin,
            "--fingerprint", fingerprint};
  }

  RunResult Run(std::vector<std::string> args, const Timeouts& timeouts = TestTimeouts()) {
    // The views point into the strings of `args`, which therefore has to stay alive and unchanged
    // until Main returns.
    std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out, err;
    // Signal handling is on because some tests raise SIGINT or SIGTERM in this very process; the
    // sender's handlers have to catch them, or the test program itself would end.
    const Environment env{.out = out, .err = err, .progress = false, .handleSignals = true, .timeouts = timeouts};
    RunResult result;
    result.status = Main(views, env);
    // The sender has closed every connection; the peer's records of them
    // are complete once it has seen each one end.
    EXPECT_TRUE(peer_.WaitForFinishedConnections(peer_.Connections(), std::chrono::seconds(20)));
    result.out = out.str();
    result.err = err.str();
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
      // Parsing without exceptions lets a run that printed nothing, or no JSON, return to the
      // test, whose own checks then report the problem.
      result.report = json::parse(result.out, nullptr, false);
    }
    return result;
  }

  // The receiver flags from the test peer, `--json` and the files.
  RunResult Send(const std::vector<fs::path>& files, const Timeouts& timeouts = TestTimeouts()) {
    return SendOver(0, files, timeouts);
  }
  // The same over `lanes` uploads at once (0 for the default).
  RunResult SendOver(int lanes, const std::vector<fs::path>& files, const Timeouts& timeouts = TestTimeouts()) {
    auto args = ReceiverArgs(peer_.Fingerprint());
    args.push_back("--json");
    // For 0 the option is left out altogether, so the sender's own default applies.
    if (lanes > 0) args.insert(args.end(), {"--parallel", std::to_string(lanes)});
    for (const auto& file : files) args.push_back(file.string());
    return Run(args, timeouts);
  }

  // Searches the records of the whole test, not just of the last run. In a test with several runs
  // the result includes the earlier ones.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (auto& request : peer_.Requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& request : peer_.Requests()) paths.push_back(request.method + " " + request.path);
    return paths;
  }

  // Declared before the peer, so it is created first and removed last: the directory exists for as
  // long as the peer does.
  testsupport::TempHome home_;  // the peer writes its certificate there
  TestPeer peer_{kPin};
};

TEST_F(SendTest, SendsAFolderThroughTheWholeProtocol) {
  const std::map<std::string, std::string> contents = {
      {"album/b.jpg", Pattern(300000, 1)},
      {"album/a/deep.bin", Pattern(2 * (1 << 20) + 3, 2)},
      {"album/c.txt", "hello\n"},
  };
  for (const auto& [name, data] : contents) Write(name, data);
  const auto loose = Write("notes.md", Pattern(1000, 3));

  // The QR code lists the desktop's network address; the test reaches the
  // same receiver on loopback.
  const std::string qr = json{{"ip_address", {"192.0.2.10"}},
                              {"port", peer_.Port()},
                              {"certificate_hash", peer_.Fingerprint()},
                              {"pin", kPin}}
                             .dump();
  auto result = Run({"--qr", qr, "--address", "127.0.0.1", "--json", "--parallel", "1",
                     (home_.Root() / "files" / "album").string(), loose.string()});
  ASSERT_EQ(result.status, kExitStored) << result.err;

  const std::vector<std::string> order = {"album/a/deep.bin", "album/b.jpg", "album/c.txt", "notes.md"};
  std::map<std::string, std::string> byName;  // announced name -> content
  for (const auto& name : order) {
    byName[fs::path(name).filename().string()] = name == "notes.md" ? Pattern(1000, 3) : contents.at(name);
  }
  EXPECT_EQ(Paths(), (std::vector<std::string>{"POST /api/v1/ping", "POST /api/v1/register",
                                               "POST /api/v1/prepare-upload", "PUT /api/v1/upload",
                                               "PUT /api/v1/upload", "PUT /api/v1/upload", "PUT /api/v1/upload"}));
  // One kept-alive connection for the whole run.
  EXPECT_EQ(peer_.Connections(), 1);

  const auto requests = peer_.Requests();
  std::vector<std::string> nonces;

  const json registration = json::parse(requests[1].body);
  EXPECT_EQ(Keys(registration), (std::set<std::string>{"pin", "nonce"}));
  EXPECT_EQ(registration["pin"], kPin);
  nonces.push_back(registration["nonce"]);
  ASSERT_EQ(peer_.IssuedSessions().size(), 1u);
  const std::string session = *peer_.IssuedSessions().begin();

  const json prepare = json::parse(requests[2].body);
  EXPECT_EQ(Keys(prepare), (std::set<std::string>{"title", "sessionId", "nonce", "files"}));
  EXPECT_EQ(prepare["title"], "deep.bin");  // the first file's name
  EXPECT_EQ(prepare["sessionId"], session);
  nonces.push_back(prepare["nonce"]);
  ASSERT_EQ(prepare["files"].size(), order.size());
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const json& file = prepare["files"][i];
    const std::string name = fs::path(order[i]).filename().string();
    SCOPED_TRACE(name);
    EXPECT_EQ(Keys(file), (std::set<std::string>{"id", "fileName", "size", "fileType", "sha256"}));
    EXPECT_EQ(file["fileName"], name);
    EXPECT_EQ(file["size"], byName[name].size());
    EXPECT_EQ(file["sha256"], Sha256(byName[name]));
    ids.push_back(file["id"]);
  }
  EXPECT_EQ(prepare["files"][1]["fileType"], "image/jpeg");
  EXPECT_EQ(prepare["files"][0]["fileType"], "application/octet-stream");
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

  for (std::size_t i = 0; i < order.size(); ++i) {
    const RecordedRequest& upload = requests[3 + i];
    const std::string name = fs::path(order[i]).filename().string();
    SCOPED_TRACE(name);
    EXPECT_EQ(Keys(json(upload.query)), (std::set<std::string>{"sessionId", "transmissionId", "fileId", "nonce"}));
    EXPECT_EQ(upload.query.at("sessionId"), session);
    EXPECT_EQ(upload.query.at("fileId"), ids[i]);
    // The peer's transmission identifiers hold " /+&=?%": they arrive
    // intact only when escaped.
    EXPECT_NE(upload.query.at("transmissionId").find(" " + std::to_string(i + 1) + "/+&=?%"), std::string::npos);
    EXPECT_EQ(upload.contentLength, byName[name].size());
    EXPECT_TRUE(upload.complete);
    EXPECT_EQ(upload.bodySize, byName[name].size());
    EXPECT_TRUE(upload.body == byName[name]);  // not printed: megabytes
    nonces.push_back(upload.query.at("nonce"));
  }
  for (const auto& nonce : nonces) EXPECT_TRUE(IsBase64OfThirtyTwoBytes(nonce)) << nonce;
  EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), nonces.size());

  ASSERT_TRUE(result.report.is_object()) << result.out;
  EXPECT_EQ(result.report["exitStatus"], kExitStored);
  EXPECT_EQ(result.report["sessionId"], session);
  ASSERT_EQ(result.report["files"].size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const json& file = result.report["files"][i];
    EXPECT_EQ(file["id"], ids[i]);
    EXPECT_EQ(file["name"], fs::path(order[i]).filename().string());
    EXPECT_EQ(file["status"], "stored");
    EXPECT_EQ(file["httpStatus"], 200);
  }
  // The receiver's own TLS settings pick the suite the sender offers first.
  EXPECT_EQ(peer_.NegotiatedSuites(), std::set<std::string>{"TLS_AES_128_GCM_SHA256"});
}

TEST_F(SendTest, TitleOptionNamesTheBatch) {
  const auto file = Write("a.txt", "a");
  auto args = ReceiverArgs(peer_.Fingerprint());
  // A title with a space has to arrive as one value. It replaces the default, which is the first
  // file's name.
  args.insert(args.end(), {"--title", "Holiday 2025", file.string()});
  auto result = Run(args);
  ASSERT_EQ(result.status, kExitStored) << result.err;
  // Without --json each result is a line of status, tab and path. Position 0 means that nothing is
  // printed before it.
  EXPECT_EQ(result.out.find("stored\t" + file.string()), 0u) << result.out;
  auto prepare = RequestsTo("/api/v1/prepare-upload");
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(json::parse(prepare[0].body)["title"], "Holiday 2025");
}

TEST_F(SendTest, RefusedRegistrationOrBatchEndsWithoutUploads) {
  // One refusal: the endpoint that gives it, the status code, and the text that the error message
  // has to repeat.
  struct Case {
    std::string path;
    unsigned status;
    std::string text;
  };
  const Case cases[] = {
      {"/api/v1/register", 401, "Invalid PIN"},
      {"/api/v1/register", 408, "Registration timeout"},
      {"/api/v1/register", 500, "Internal server error"},
      {"/api/v1/prepare-upload", 401, "Invalid session ID"},
      {"/api/v1/prepare-upload", 403, "Rejected"},
      {"/api/v1/prepare-upload", 413, "Content too large"},
      {"/api/v1/prepare-upload", 500, "Failed to prepare upload"},
  };
  const auto file = Write("a.txt", "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.status));
    // The peer still holds the requests of the earlier cases, so only a growing count proves that
    // this run sent something.
    const std::size_t before = peer_.Requests().size();
    // Only the request under test is refused; for the others the empty result leaves the answer to
    // the peer, so the run gets that far.
    peer_.SetOverride([&](const RecordedRequest& request) -> std::optional<Reply> {
      if (request.path == c.path) return Reply{.status = c.status, .body = c.text};
      return std::nullopt;
    });
    auto result = Send({file});
    EXPECT_EQ(result.status, kExitRefused) << result.err;
    EXPECT_NE(result.err.find(std::to_string(c.status) + " " + c.text), std::string::npos) << result.err;
    const auto requests = peer_.Requests();
    ASSERT_GT(requests.size(), before);
    // Even a refused prepare-upload, which comes when a session already exists, is not followed by
    // a close-connection.
    EXPECT_EQ(requests.back().path, c.path);  // nothing after the refusal
    EXPECT_EQ(result.report["exitStatus"], kExitRefused);
    // The report still lists the file, and its null status tells "never uploaded" apart from an
    // upload that was refused.
    EXPECT_EQ(result.report["files"][0]["status"], "not-sent");
    EXPECT_TRUE(result.report["files"][0]["httpStatus"].is_null());
  }
}

TEST_F(SendTest, ABusyReceiverIsAskedAgainWithAFreshNonce) {
  const auto file = Write("a.txt", "a");
  Timeouts timeouts = TestTimeouts();
  // A pause of one millisecond keeps the test quick. Three tries are just enough, as the peer is
  // busy twice and answers the third time.
  timeouts.busyPause = std::chrono::milliseconds(1);
  timeouts.busyTries = 3;
  std::map<std::string, int> busy;
  peer_.SetOverride([&](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.path != "/api/v1/register" && request.path != "/api/v1/prepare-upload") return std::nullopt;
    // Counts per path: the calls that find 0 and 1 are turned away, and the one that finds 2 goes
    // through to the peer.
    if (busy[request.path]++ < 2) return Reply{.status = 503, .body = "Server busy"};
    return std::nullopt;
  });
  auto result = Send({file}, timeouts);
  EXPECT_EQ(result.status, kExitStored) << result.err;
  std::set<std::string> nonces;
  for (const auto& request : peer_.Requests()) {
    if (request.path == "/api/v1/register" || request.path == "/api/v1/prepare-upload") {
      nonces.insert(json::parse(request.body)["nonce"].get<std::string>());
    }
  }
  // Two endpoints with three tries each make 6 requests. Fewer distinct nonces would mean that a
  // retry had reused one.
  EXPECT_EQ(nonces.size(), 6u);

  // Busy every time: refused once the tries are spent.
  busy.clear();
  peer_.SetOverride([&](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.path == "/api/v1/register") return Reply{.status = 503, .body = "Server busy"};
    return std::nullopt;
  });
  const std::size_t before = peer_.Requests().size();
  result = Send({file}, timeouts);
  EXPECT_EQ(result.status, kExitRefused);
  EXPECT_NE(result.err.find("503 Server busy"), std::string::npos) << result.err;
  EXPECT_EQ(peer_.Requests().size() - before, 1u + 3u);  // the ping and three tries
}

TEST_F(SendTest, ARefusedUploadFailsOnlyThatFile) {
  // The three sizes differ so that the override can pick out the second file by its body size,
  // whatever order the uploads arrive in.
  const auto first = Write("1.bin", Pattern(5000, 1));
  const auto second = Write("2.bin", Pattern(6000, 2));
  const auto third = Write("3.bin", Pattern(7000, 3));
  peer_.SetOverride([&](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.path == "/api/v1/upload" && request.bodySize == 6000) return Reply{.status = 406, .body = "File hash mismatch"};
    return std::nullopt;
  });
  auto result = Send({first, second, third});
  EXPECT_EQ(result.status, kExitSomeFailed) << result.err;
  // Three uploads for three files: the refused one is not tried again, and the one after it is
  // still sent.
  ASSERT_EQ(RequestsTo("/api/v1/upload").size(), 3u);
  const json& files = result.report["files"];
  EXPECT_EQ(files[0]["status"], "stored");
  EXPECT_EQ(files[1]["status"], "failed");
  EXPECT_EQ(files[1]["httpStatus"], 406);
  EXPECT_EQ(files[1]["error"], "406 File hash mismatch");
  EXPECT_EQ(files[2]["status"], "stored");
  EXPECT_EQ(files[2]["httpStatus"], 200);
  // Every file got an answer, so the receiver has ended the batch itself.
  EXPECT_TRUE(RequestsTo("/api/v1/close-connection").empty());
}

TEST_F(SendTest, AWrongFingerprintSendsNoByteOfHTTP) {
  const auto file = Write("a.txt", "secret");
  std::string other = peer_.Fingerprint();
  // Replaces one character with one that is certain to differ: "0" becomes "1", and anything else
  // becomes "0". All the rest still matches, so a comparison of only a part of the fingerprint
  // could let it pass.
  other[17] = other[17] == '0' ? '1' : '0';
  auto args = ReceiverArgs(other);
  args.push_back(file.string());
  auto result = Run(args);
  EXPECT_EQ(result.status, kExitConnection);
  EXPECT_NE(result.err.find("does not match the fingerprint"), std::string::npos) << result.err;
  // The message must also name the fingerprint the receiver really presented, so that the user can
  // compare the two.
  EXPECT_NE(result.err.find(peer_.Fingerprint()), std::string::npos) << result.err;
  // It did reach the receiver and refused it there.
  ASSERT_TRUE(peer_.WaitForFinishedConnections(1, std::chrono::seconds(20)));
  EXPECT_EQ(peer_.Connections(), 1);
  EXPECT_EQ(peer_.FailedHandshakes(), 1);
  // The PIN travels in the registration body. With no application data received, neither it nor
  // any part of the file has left the sender.
  EXPECT_EQ(peer_.ApplicationBytes(), 0u);
  EXPECT_TRUE(peer_.Requests().empty());
}

TEST_F(SendTest, UnreachableOrUnresponsiveReceiversEndWithStatus3) {
  const auto file = Write("a.txt", "a");
  // Binding to port 0 lets the system choose a free port. The number is read before the acceptor
  // is destroyed, so afterwards nothing listens there.
  auto closedPort = [] {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();  // closed again when the acceptor goes
  };
  using Override = std::function<std::optional<Reply>(const RecordedRequest&)>;
  // Copies the path and the reply into the returned function, which is called long after the
  // arguments of `at` are gone.
  auto at = [](std::string path, Reply reply) -> Override {
    return [=](const RecordedRequest& request) { return request.path == path ? std::optional(reply) : std::nullopt; };
  };
  // Only the waits that are meant to run out are short.
  Timeouts impatient = TestTimeouts();
  // 300 milliseconds are waited out in full by the two cases that get no answer; the other limits
  // stay long, so a slow machine cannot cause a timeout in the wrong place.
  impatient.registration = std::chrono::milliseconds(300);
  impatient.prepare = std::chrono::milliseconds(300);
  struct Case {
    const char* name;
    Override override;
    bool closedPort;
    Timeouts timeouts;
  };
  // Silence, a refused ping and an answer without a session identifier share one status: the
  // sender found no receiver it could work with. That differs from a refused registration, which
  // ends with kExitRefused.
  const Case cases[] = {
      {"nothing listens", nullptr, true, TestTimeouts()},
      {"ping refused", at("/api/v1/ping", Reply{.status = 404, .body = "404 page not found"}), false, TestTimeouts()},
      {"register never answered", at("/api/v1/register", Hold()), false, impatient},
      {"prepare-upload never answered", at("/api/v1/prepare-upload", Hold()), false, impatient},
      {"register answers nonsense", at("/api/v1/register", Reply{.status = 200, .body = "{\"id\":1}"}), false,
       TestTimeouts()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.SetOverride(c.override);
    auto args = ReceiverArgs(peer_.Fingerprint());
    // Index 3 is the value after "--port" in ReceiverArgs. The fingerprint stays right, so the
    // connection itself is what fails.
    if (c.closedPort) args[3] = std::to_string(closedPort());
    args.insert(args.end(), {"--json", file.string()});
    auto result = Run(args, c.timeouts);
    EXPECT_EQ(result.status, kExitConnection) << result.err;
    EXPECT_EQ(result.report["exitStatus"], kExitConnection);
    EXPECT_TRUE(result.report.contains("error")) << result.out;
    // Looks over all runs so far, which is fine here because none of the cases may reach an
    // upload.
    EXPECT_TRUE(RequestsTo("/api/v1/upload").empty());
  }
}

// A kept-alive connection that the receiver closes, with or without saying
// so, is replaced for the next request; each new one is pinned again.
TEST_F(SendTest, AReceiverThatClosesTheConnectionIsReachedAgain) {
  const TestPeer::Closing cases[] = {TestPeer::Closing::kAnnounced, TestPeer::Closing::kSilent};
  const std::string big = Pattern(3 * (1 << 20) + 5, 1), small = Pattern(1000, 2);
  const auto first = Write("1.bin", big);
  const auto second = Write("2.bin", small);
  for (auto closing : cases) {
    SCOPED_TRACE(static_cast<int>(closing));
    // Both counters are cumulative, so the second case has to subtract what the first one left.
    const int connectionsBefore = peer_.Connections();
    const std::size_t requestsBefore = peer_.Requests().size();
    peer_.SetClosing(closing);
    // One lane keeps the requests in a fixed order, so the last two are the big file and then the
    // small one.
    auto result = SendOver(1, {first, second});
    ASSERT_EQ(result.status, kExitStored) << result.err;
    const auto requests = peer_.Requests();
    std::vector<std::string> paths;
    std::set<int> connections;
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
      paths.push_back(requests[i].path);
      connections.insert(requests[i].connection);
    }
    // Every request was answered on a connection of its own, none was sent twice.
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/ping", "/api/v1/register", "/api/v1/prepare-upload",
                                               "/api/v1/upload", "/api/v1/upload"}));
    // Five requests on five distinct connection numbers: none of them shared a connection, and the
    // total below shows that none was opened in vain.
    EXPECT_EQ(connections.size(), paths.size());
    EXPECT_EQ(peer_.Connections() - connectionsBefore, static_cast<int>(paths.size()));
    EXPECT_EQ(requests[requests.size() - 2].bodySha256, Sha256(big));
    EXPECT_TRUE(requests.back().body == small);
  }
}

TEST_F(SendTest, EmptyFilesAreLeftOutOfTheBatch) {
  // The empty file sorts before the full one. It would give the batch its title if it were
  // counted, which the title check below rules out.
  const auto empty = Write("folder/empty.txt", "");
  const auto full = Write("folder/full.txt", "content");
  auto result = Send({home_.Root() / "files" / "folder"});
  // The one announced file is stored, yet the status is not kExitStored: a skipped file still
  // means that not everything asked for arrived.
  EXPECT_EQ(result.status, kExitSomeFailed) << result.err;
  auto prepare = RequestsTo("/api/v1/prepare-upload");
  ASSERT_EQ(prepare.size(), 1u);
  const json announced = json::parse(prepare[0].body)["files"];
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["fileName"], "full.txt");
  EXPECT_EQ(json::parse(prepare[0].body)["title"], "full.txt");
  // The report has two entries although only one file was announced, so the user can see what was
  // left out.
  ASSERT_EQ(result.report["files"].size(), 2u);
  EXPECT_EQ(result.report["files"][0]["name"], "empty.txt");
  EXPECT_EQ(result.report["files"][0]["status"], "skipped");
  EXPECT_EQ(result.report["files"][1]["status"], "stored");
}

TEST_F(SendTest, FilesThatCannotBeSentStopTheRunBeforeAnyConnection) {
  const auto file = Write("a.txt", "a");
  const auto empty = Write("empty.txt", "");
  // A missing file stops the run even next to a good one. An empty file is no longer just skipped
  // when nothing else remains to send, and a device is not a regular file.
  const std::vector<std::vector<fs::path>> cases = {
      {file, home_.Root() / "files" / "missing.txt"},
      {empty},
      {"/dev/null"},
  };
  for (const auto& files : cases) {
    SCOPED_TRACE(files.back().string());
    auto result = Send(files);
    EXPECT_EQ(result.status, kExitUsage);
    // Even with --json nothing goes to standard output, because the run ends before there is a
    // batch to report.
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(peer_.Connections(), 0);
}

// Memory stays bounded by the pieces, not the file: the peak resident size
// of this process (sender and test peer together) grows by far less than
// the file while 50 MiB go through.
TEST_F(SendTest, ALargeFileIsStreamedInBoundedMemory) {
  constexpr std::size_t kSize = 50u << 20;
#if defined(__SANITIZE_THREAD__)
  // OpenSSL copies each record's plaintext out of the file's mapped window
  // with memcpy, which ThreadSanitizer intercepts, and it keeps shadow
  // memory several times the size of the 8 MiB window it read (here 47 to
  // 52 MiB above idle in all, against 9 MiB without the sanitizer). That
  // memory is the sanitizer's, not the sender's.
  constexpr long kBoundKiB = (32 + 4 * 8) * 1024;
#else
  constexpr long kBoundKiB = 32 * 1024;
#endif
  const auto path = home_.Root() / "files" / "large.bin";
  fs::create_directories(path.parent_path());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  {
    std::ofstream stream(path, std::ios::binary);
    for (unsigned block = 0; block < kSize / (1 << 20); ++block) {
      const std::string piece = Pattern(1 << 20, block);
      EVP_DigestUpdate(sha.get(), piece.data(), piece.size());
      stream << piece;
    }
  }
  unsigned char sum[SHA256_DIGEST_LENGTH];
  EVP_DigestFinal_ex(sha.get(), sum, nullptr);

  auto statusValue = [](const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return -1L;
  };
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const long base = statusValue("VmRSS");
  ASSERT_LE(statusValue("VmHWM"), base + 1024) << "the peak could not be reset";

  peer_.SetKeptUploadBytes(0);
  auto result = Send({path});
  const long peak = statusValue("VmHWM");
  ASSERT_EQ(result.status, kExitStored) << result.err;
  auto uploads = RequestsTo("/api/v1/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].bodySize, kSize);
  EXPECT_EQ(uploads[0].bodySha256, HexLower(ByteView(sum, sizeof sum)));
  EXPECT_LT(peak - base, kBoundKiB) << "peak " << peak << " KiB, before " << base << " KiB";
}

// A receiver that goes away in the middle of a large upload, while the
// sender's write of a piece is still under way: the run ends as a connection
// failure with its report, and nothing reads the piece's buffer after the
// upload gave up on it.
TEST_F(SendTest, AReceiverThatDropsTheConnectionMidUploadEndsTheRunCleanly) {
  // 24 MiB against a cut after 3 MiB leaves most of the file unsent when the connection goes.
  const auto large = Write("large.bin", Pattern(24u << 20, 5));
  peer_.SetKeptUploadBytes(0);
  peer_.SetCutUploadsAfter(3u << 20);
  auto result = Send({large});
  // By then the batch has been accepted, so the loss is counted against the file and the status is
  // kExitSomeFailed, not kExitConnection.
  EXPECT_EQ(result.status, kExitSomeFailed) << result.err;
  ASSERT_TRUE(result.report.is_object()) << result.out;
  EXPECT_EQ(result.report["files"][0]["status"], "failed");
  auto uploads = RequestsTo("/api/v1/upload");
  // The number of attempts is left open; there must be at least one, and the first must have been
  // cut off.
  ASSERT_FALSE(uploads.empty());
  EXPECT_FALSE(uploads[0].complete);
}

// An interrupted sender closes its session on the receiver, which ends the
// batch there, and reports every file not stored as cancelled. Nothing is
// sent after the interrupted request but the farewell, on a new connection.
TEST_F(SendTest, AnInterruptionClosesTheSession) {
  struct Case {
    const char* name;
    std::string path;  // where the signal arrives
    int signal;
    std::vector<std::string> sent;  // every request of the run, in order
  };
  const Case cases[] = {
      {"while the batch waits for the user", "/api/v1/prepare-upload", SIGINT,
       {"POST /api/v1/ping", "POST /api/v1/register", "POST /api/v1/prepare-upload", "POST /api/v1/close-connection"}},
      {"in the middle of an upload", "/api/v1/upload", SIGTERM,
       {"POST /api/v1/ping", "POST /api/v1/register", "POST /api/v1/prepare-upload", "PUT /api/v1/upload",
        "POST /api/v1/close-connection"}},
  };
  // The first file is large, so that its upload is still under way when the signal comes; the
  // second is there to show that it is not started.
  const auto first = Write("1.bin", Pattern(4 * (1 << 20), 1));
  const auto second = Write("2.bin", Pattern(1000, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = peer_.Requests().size();
    // One signal per run: a request sent again after the interruption shows
    // up in the list of requests instead of cutting the farewell short.
    bool raised = false;
    // Handles the case that interrupts an upload, where the signal has to arrive while the body is
    // coming in. False lets the peer carry on as usual.
    peer_.SetBodyHook([&](const RecordedRequest& request, std::uint64_t) {
      if (request.path != "/api/v1/upload" || c.path != request.path || raised) return false;
      raised = true;
      // The peer and the sender share this process, so a signal raised on the peer's side runs the
      // handler the sender installed.
      std::raise(c.signal);
      return true;  // the upload is never answered
    });
    // Handles the other case, where the batch waits for the user's consent. The reply is held, so
    // only the signal can end the wait.
    peer_.SetOverride([&](const RecordedRequest& request) -> std::optional<Reply> {
      if (request.path == "/api/v1/prepare-upload" && c.path == request.path) {
        if (!raised) std::raise(c.signal);
        raised = true;
        return Hold();
      }
      return std::nullopt;
    });
    auto result = SendOver(1, {first, second});
    EXPECT_EQ(result.status, kExitSomeFailed) << result.err;
    const auto requests = peer_.Requests();
    std::vector<std::string> sent;
    for (std::size_t i = before; i < requests.size(); ++i) sent.push_back(requests[i].method + " " + requests[i].path);
    // Must stop the test on a difference, because the checks below take the last two entries to be
    // the interrupted request and the farewell.
    ASSERT_EQ(sent, c.sent) << result.err;
    const RecordedRequest& last = requests.back();
    const RecordedRequest& interrupted = requests[requests.size() - 2];
    EXPECT_NE(last.connection, interrupted.connection);
    ASSERT_TRUE(result.report.is_object()) << result.out;
    // The body holds the session identifier and nothing else, and the next check confirms that the
    // peer had issued it.
    EXPECT_EQ(json::parse(last.body), (json{{"sessionId", result.report["sessionId"]}}));
    EXPECT_TRUE(peer_.IssuedSessions().contains(result.report["sessionId"]));
    // This includes the second file, whose upload never began: an interruption leaves no file
    // marked as failed or not sent.
    for (const auto& file : result.report["files"]) EXPECT_EQ(file["status"], "cancelled");
  }
}

// A receiver that refuses an upload while its body is still coming (a body
// over its limit) is heard at once: the rest of the file is not sent, the
// refusal is the file's result, and the next file goes on a new connection.
TEST_F(SendTest, AnUploadRefusedBeforeItsBodyIsOutEndsAtTheRefusal) {
  // The refusal comes after 2 of 64 MiB. The file is large enough that the buffers along the way
  // cannot swallow it whole before the sender hears of it.
  const auto large = Write("large.bin", Pattern(64u << 20, 4));
  const auto small = Write("small.bin", Pattern(3000, 5));
  peer_.SetKeptUploadBytes(0);
  peer_.SetRefuseUploadsAfter(2u << 20);
  auto result = SendOver(1, {large, small});
  EXPECT_EQ(result.status, kExitSomeFailed) << result.err;
  ASSERT_TRUE(result.report.is_object()) << result.out;
  const json& files = result.report["files"];
  EXPECT_EQ(files[0]["status"], "failed");
  // The sender must read the answer although its write was broken off; otherwise the file would
  // fail with a connection error and no status code.
  EXPECT_EQ(files[0]["httpStatus"], 413);
  EXPECT_EQ(files[0]["error"], "413 Content too large");
  EXPECT_EQ(files[1]["status"], "stored");
  auto uploads = RequestsTo("/api/v1/upload");
  // Two uploads for two files, so the refused one was not sent a second time.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_FALSE(uploads[0].complete);
  EXPECT_NE(uploads[0].connection, uploads[1].connection);
  // What the socket buffers held when the refusal came, not the file.
  EXPECT_LT(peer_.DroppedBytes(), 32u << 20);
}

// Uploads overlap, each lane on a connection of its own, and every file
// goes exactly once; the results keep the batch's order and a refused file
// fails alone.
TEST_F(SendTest, ParallelUploadsSendEveryFileOnceEachLaneOnAConnectionOfItsOwn) {
  constexpr int kLanes = 4;
  std::vector<fs::path> files;
  std::map<std::string, std::string> contents;  // announced name -> content
  for (int i = 0; i < 10; ++i) {
    const std::string name = std::to_string(i) + ".bin";
    contents[name] = Pattern(1000 + static_cast<std::size_t>(i) * 70000, static_cast<unsigned>(i));
    files.push_back(Write("p/" + name, contents[name]));
  }
  // The first uploads are answered only once kLanes of them wait together:
  // lanes that did not overlap would leave the first one waiting in vain.
  std::mutex mu;
  std::condition_variable together;
  int arrived = 0;
  bool overlapped = true;
  peer_.SetOverride([&](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.path != "/api/v1/upload") return std::nullopt;
    std::unique_lock lock(mu);
    if (++arrived <= kLanes) {
      together.notify_all();
      overlapped = together.wait_for(lock, std::chrono::minutes(1), [&] { return arrived >= kLanes; }) && overlapped;
    }
    if (request.bodySize == contents["6.bin"].size()) return Reply{.status = 406, .body = "File hash mismatch"};
    return std::nullopt;
  });
  // The first lanes' answers wait for the last lane to connect: a minute
  // at most, however slow the machine, and the sender waits longer still.
  Timeouts patient = TestTimeouts();
  patient.upload.answer = std::chrono::minutes(2);
  auto result = SendOver(kLanes, files, patient);
  EXPECT_EQ(result.status, kExitSomeFailed) << result.err;
  EXPECT_TRUE(overlapped);

  const auto prepare = RequestsTo("/api/v1/prepare-upload");
  ASSERT_EQ(prepare.size(), 1u);
  std::map<std::string, std::string> nameOf;  // file identifier -> announced name
  const json announced = json::parse(prepare[0].body)["files"];
  for (const auto& file : announced) nameOf[file["id"]] = file["fileName"];
  ASSERT_EQ(nameOf.size(), files.size());
  std::map<std::string, int> sent;  // file identifier -> uploads
  std::set<int> connections;
  for (const auto& upload : RequestsTo("/api/v1/upload")) {
    const std::string id = upload.query.at("fileId");
    ++sent[id];
    connections.insert(upload.connection);
    ASSERT_TRUE(nameOf.contains(id));
    EXPECT_TRUE(upload.complete);
    EXPECT_EQ(upload.bodySha256, Sha256(contents[nameOf[id]])) << nameOf[id];
  }
  EXPECT_EQ(sent.size(), files.size());
  for (const auto& [id, times] : sent) EXPECT_EQ(times, 1) << nameOf[id];
  EXPECT_EQ(connections.size(), static_cast<std::size_t>(kLanes));
  EXPECT_EQ(peer_.Connections(), kLanes);

  ASSERT_TRUE(result.report.is_object()) << result.out;
  ASSERT_EQ(result.report["files"].size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const json& file = result.report["files"][i];
    EXPECT_EQ(file["path"], files[i].string());
    EXPECT_EQ(file["status"], i == 6 ? "failed" : "stored") << i;
    EXPECT_EQ(file["httpStatus"], i == 6 ? 406 : 200) << i;
  }
  EXPECT_NE(result.err.find("6.bin not stored: 406 File hash mismatch"), std::string::npos) << result.err;
  EXPECT_TRUE(RequestsTo("/api/v1/close-connection").empty());
}

// One interruption stops every lane: the uploads under way end as
// cancelled, no lane takes another file, and the session is closed once.
TEST_F(SendTest, AnInterruptionStopsEveryParallelUpload) {
  constexpr std::size_t kLanes = 3;
  std::vector<fs::path> files;
  // Six files for three lanes leave three waiting at the interruption, so a lane that took another
  // one would be noticed.
  for (int i = 0; i < 6; ++i) files.push_back(Write("i/" + std::to_string(i) + ".bin", Pattern(4u << 20, 10 + i)));
  peer_.SetKeptUploadBytes(0);
  std::mutex mu;
  std::set<std::string> underWay;
  bool raised = false;
  peer_.SetBodyHook([&](const RecordedRequest& request, std::uint64_t) {
    if (request.path != "/api/v1/upload") return false;
    std::lock_guard lock(mu);
    // A set counts files rather than calls, so a hook that runs more than once for the same upload
    // does not bring the signal forward.
    underWay.insert(request.query.at("fileId"));
    // The signal waits until three different uploads are under way, so each lane is busy when it
    // comes. `raised` keeps it to one signal.
    if (underWay.size() == kLanes && !raised) {
      raised = true;
      std::raise(SIGINT);
    }
    return true;  // never answered
  });
  auto result = SendOver(static_cast<int>(kLanes), files);
  EXPECT_EQ(result.status, kExitSomeFailed) << result.err;
  EXPECT_TRUE(raised);
  // Three uploads and no more: the interrupted ones were not repeated, and the waiting files were
  // not begun.
  EXPECT_EQ(RequestsTo("/api/v1/upload").size(), kLanes);
  ASSERT_EQ(RequestsTo("/api/v1/close-connection").size(), 1u);
  ASSERT_TRUE(result.report.is_object()) << result.out;
  for (const auto& file : result.report["files"]) {
    // Covers the three uploads that were broken off as well as the three files that never started.
    EXPECT_EQ(file["status"], "cancelled") << file["name"];
    EXPECT_TRUE(file["httpStatus"].is_null());
  }
}

// The bar is for a terminal on standard error; the results on standard
// output stay one line per file, in batch order, either way. One upload at a
// time gets a bar per file; overlapping uploads share the batch's bar.
TEST_F(SendTest, TheProgressBarAppearsOnlyWhenAsked) {
  const auto first = Write("bar.bin", Pattern(3 * (1 << 20), 7));
  const auto second = Write("baz.bin", Pattern(3 * (1 << 20), 8));
  struct Case {
    bool progress;
    std::vector<fs::path> files;
    const char* lanes;
    std::string drawnAs;  // what the bar starts with, after its carriage return
    std::string finished;
  };
  // In the rows without a bar, `drawnAs` is the text that must be absent. The last one leaves out
  // the count, so a batch bar in any state would be found. Two files of 3 MiB share one bar that
  // ends at 6.0 MiB.
  const Case cases[] = {
      {true, {first}, "1", "[1/1] bar.bin [", "3.0 MiB / 3.0 MiB  100%"},
      {false, {first}, "1", "[1/1] bar.bin [", ""},
      {true, {first, second}, "2", "[2/2] files [", "6.0 MiB / 6.0 MiB  100%"},
      {false, {first, second}, "2", "] files [", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.progress << " " << c.lanes);
    auto args = ReceiverArgs(peer_.Fingerprint());
    args.insert(args.end(), {"--parallel", c.lanes});
    std::string lines;
    for (const auto& file : c.files) {
      args.push_back(file.string());
      lines += "stored\t" + file.string() + "\n";
    }
    std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out, err;
    // Calls Main directly because Run always switches the bar off.
    const Environment env{.out = out, .err = err, .progress = c.progress, .handleSignals = false,
                          .timeouts = TestTimeouts()};
    ASSERT_EQ(Main(views, env), kExitStored) << err.str();
    const std::size_t count = c.files.size();
    // Compares the whole output, so a trace of the bar on standard output would fail the test. The
    // summary says "file" for one and "files" for more.
    EXPECT_EQ(out.str(), lines + std::to_string(count) + " of " + std::to_string(count) +
                             (count == 1 ? " file" : " files") + " stored\n");
    const bool drawn = err.str().find(c.drawnAs) != std::string::npos;
    // The same search serves both kinds of row: the text must be there exactly when the bar was
    // asked for.
    EXPECT_EQ(drawn, c.progress) << err.str();
    if (c.progress) {
      EXPECT_NE(err.str().find(c.finished), std::string::npos) << err.str();
    }
  }
}

}  // namespace
}  // namespace nivra::send
