// Peers that are not phones: idle and trickling connections by the hundred,
// chunked and malformed requests, names meant to escape the export
// directory. The legitimate batch still completes, the receiver stays
// bounded, and nothing is written anywhere but the vault and the exports.
#include <sys/resource.h>
#include <sys/wait.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <fstream>

#include "backend/core/modules/server/testing/receiver_fixture.h"
#include "backend/testsupport/child_process.h"
#include "backend/testsupport/process_status.h"

namespace nivra::server::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

long StatusField(const std::string& field) { return testsupport::ProcessStatusField(field); }

// Every path under `root`, files and directories.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path().string());
  return paths;
}

class HostilePeersTest : public ReceiverTest {
 protected:
  // Writes `head` and then `bodyBytes` bytes of `fill` on a TLS connection of
  // its own, from a writer thread, while reading whatever answer comes; the
  // writer stops at the first error. With `hangUp` the writer closes after
  // the body without waiting for an answer.
  std::string Raw(const std::string& head, std::size_t bodyBytes, char fill = ' ', bool hangUp = false) {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port_});
    stream.handshake(asio::ssl::stream_base::client);
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(head), ec);
    std::string chunk(1 << 20, fill);
    for (std::size_t sent = 0; !ec && sent < bodyBytes; sent += chunk.size()) {
      asio::write(stream, asio::buffer(chunk.data(), std::min(chunk.size(), bodyBytes - sent)), ec);
    }
    if (hangUp) {
      stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      return {};
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
      std::size_t n = stream.read_some(asio::buffer(buffer), ec);
      answer.append(buffer, n);
      if (ec || answer.find("\r\n\r\n") != std::string::npos) break;
    }
    return answer;
  }
};

TEST_F(HostilePeersTest, AQuietCrowdAndSlowHeadersDoNotStopARealBatch) {
  StartReceiver();
  const long threadsBefore = StatusField("Threads");
  const long memoryBefore = StatusField("VmRSS");

  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  const asio::ip::tcp::endpoint receiver(asio::ip::make_address("127.0.0.1"), port_);
  // The crowd comes from other addresses than the sender's, 50 from each:
  // one address alone may not hold more than 64 connections.
  auto connect = [&](int peer) {
    auto stream = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(io, tls);
    stream->next_layer().open(asio::ip::tcp::v4());
    stream->next_layer().bind({asio::ip::make_address("127.0.0." + std::to_string(2 + peer / 50)), 0});
    stream->next_layer().connect(receiver);
    stream->handshake(asio::ssl::stream_base::client);
    return stream;
  };
  std::vector<std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>>> idle;
  for (int i = 0; i < 500; ++i) idle.push_back(connect(i));
  std::vector<std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>>> slow;
  for (int i = 500; i < 550; ++i) slow.push_back(connect(i));
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string header = "POST /api/v1/ping HTTP/1.1\r\nHost: x\r\n";
    for (std::size_t i = 0; !done && i < header.size(); ++i) {
      for (auto& stream : slow) {
        boost::system::error_code ec;
        asio::write(*stream, asio::buffer(&header[i], 1), ec);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });

  // The real sender, confirmed and accepted as the user would.
  const fs::path outbox = home_.Root() / "outbox";
  for (int i = 0; i < 5; ++i) {
    testsupport::WriteFileText(outbox / ("f" + std::to_string(i)), std::string(200'000 + i, 'a' + i));
  }
  auto fingerprint = ctx_->WaitForEvent("certificate-hash");
  ASSERT_TRUE(fingerprint);
  testsupport::ChildProcess sender({NIVRA_SEND_PATH, "--address", "127.0.0.1", "--port", std::to_string(port_),
                                    "--pin", server_->GetPIN(), "--fingerprint",
                                    fingerprint->payload.get<std::string>(), "--title", "Crowded", outbox.string()},
                                   {}, testsupport::ChildProcess::Stderr::kWithStdout);
  ASSERT_TRUE(ctx_->WaitForEvent("register-request-received", 0, std::chrono::seconds(30)));
  ASSERT_TRUE(registrationHandler_->ConfirmRegistration());
  auto batch = ctx_->WaitForEvent("prepare-upload-request", 0, std::chrono::seconds(30));
  ASSERT_TRUE(batch);
  ASSERT_TRUE(transferService_->AcceptTransfer(batch->payload["sessionId"].get<std::string>()));
  auto status = sender.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(CountEvents("file-received"), 5u);
  EXPECT_EQ(Count("SELECT count(*) FROM files WHERE is_deleted = 0"), 5);

  // Waiting connections hold no thread: the server's threads were all there
  // before (the trickle adds one). Memory grows by the TLS state of each
  // connection, on both ends here, not by anything unbounded. The
  // sanitizer's shadow memory and quarantine multiply that.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kPerConnectionKiB = 1024;
#else
  constexpr long kPerConnectionKiB = 256;
#endif
  const long threads = StatusField("Threads");
  const long grownKiB = StatusField("VmRSS") - memoryBefore;
  EXPECT_LE(threads - threadsBefore, 8);
  EXPECT_LT(grownKiB, 550 * kPerConnectionKiB);
  std::printf("550 connections held: +%ld threads, +%ld KiB resident\n", threads - threadsBefore, grownKiB);
  EXPECT_GE(server_->IsRunning(), true);
  done = true;
  trickle.join();
  idle.clear();
  slow.clear();
  ASSERT_TRUE(server_->Stop(ctx_));
}

TEST_F(HostilePeersTest, HostileNamesAndOddRequestsChangeOnlyWhatTheProtocolSays) {
  StartReceiver();
  std::string session = Register();
  const std::vector<std::string> names{"../../escape.txt", "dir/inner.txt", std::string("nul\0name.txt", 12),
                                       "bell\a\r\n.txt", "..", "/etc/passwd"};
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < names.size(); ++i) files.emplace_back(names[i], "content " + std::to_string(i));
  nlohmann::json announcement = Announcement(session, files);
  // Ids the fixture derived from hostile names: keep them plain.
  for (std::size_t i = 0; i < files.size(); ++i) announcement["files"][i]["id"] = "file-" + std::to_string(i);
  auto ids = PrepareAccepted(announcement);
  ASSERT_EQ(ids.size(), files.size());

  const auto before = Tree(home_.Root());
  // A chunked body is a body like any other.
  auto chunked = Send("PUT",
                      "/api/v1/upload?sessionId=" + session + "&transmissionId=" + ids["file-0"] +
                          "&fileId=file-0&nonce=chunked-1",
                      files[0].second, {{"Transfer-Encoding", "chunked"}});
  EXPECT_EQ(chunked.status, 200u) << chunked.body;
  // A repeated parameter counts once, the first time.
  auto repeated = Send("PUT",
                       "/api/v1/upload?sessionId=" + session + "&transmissionId=" + ids["file-1"] +
                           "&fileId=file-1&fileId=file-0&nonce=rep-1&nonce=rep-2",
                       files[1].second);
  EXPECT_EQ(repeated.status, 200u) << repeated.body;
  for (std::size_t i = 2; i + 1 < files.size(); ++i) {
    std::string id = "file-" + std::to_string(i);
    EXPECT_EQ(Upload(session, ids[id], id, files[i].second).status, 200u) << i;
  }
  // Odd requests, each with its protocol answer. A name that is not UTF-8
  // makes the announcement malformed.
  std::string badName = Announcement(session, {{"PLACEHOLDER", "x"}}).dump();
  badName.replace(badName.find("PLACEHOLDER"), 11, "bad-\xff\xfe-utf8");
  EXPECT_EQ(Send("POST", "/api/v1/prepare-upload", badName).status, 400u);
  EXPECT_EQ(Send("POST", "/api/v1/prepare-upload", "{\"files\": 5}").status, 400u);
  EXPECT_EQ(Send("DELETE", "/api/v1/upload").status, 405u);
  EXPECT_EQ(Send("PUT", "/api/v1/upload?sessionId=&transmissionId=x&fileId=y").status, 400u);

  // A JSON body of 100 MiB is refused as larger than any announcement the
  // receiver takes, without the receiver reading it.
  std::string huge = Raw("POST /api/v1/prepare-upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(100 << 20) + "\r\n\r\n",
                         100 << 20);
  EXPECT_TRUE(huge.starts_with("HTTP/1.1 413")) << huge.substr(0, 80);
  // A body shorter than its Content-Length: the upload fails and nothing is
  // stored; it was the batch's last file, so the batch has ended.
  std::size_t storedBefore = static_cast<std::size_t>(Count("SELECT count(*) FROM files"));
  const std::size_t last = files.size() - 1;
  const std::string lastId = "file-" + std::to_string(last);
  std::string cut = "PUT /api/v1/upload?sessionId=" + session + "&transmissionId=" + ids[lastId] +
                    "&fileId=" + lastId + "&nonce=cut-1 HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  (void)Raw(cut, 10, 'z', true);
  EXPECT_TRUE(ctx_->WaitForEvent("file-receive-failed", 0, std::chrono::minutes(1)));
  EXPECT_EQ(CountEvents("file-receive-failed"), 1u);
  EXPECT_EQ(static_cast<std::size_t>(Count("SELECT count(*) FROM files")), storedBefore);
  EXPECT_EQ(Upload(session, ids[lastId], lastId, files[last].second).status, 404u);
  EXPECT_FALSE(registrationService_->SessionIsValid(session));

  // Nothing new outside the vault's directory so far.
  for (const auto& path : Tree(home_.Root())) {
    if (!before.contains(path)) {
      EXPECT_TRUE(path.starts_with((home_.DataHome() / "Nivra").string())) << path;
    }
  }
  // Every file exports inside the export directory, under a harmless name.
  auto folder = fileService_->GetStoredFolders()->front();
  auto listing = fileService_->GetFilesInFolder(folder.ID);
  ASSERT_EQ(listing->Files.size(), files.size() - 1);
  std::vector<std::int64_t> exportIds;
  for (const auto& file : listing->Files) exportIds.push_back(file.ID);
  auto paths = fileService_->ExportFiles(exportIds);
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->size(), files.size() - 1);
  const fs::path exports = home_.Home() / "Documents" / "Exports";
  for (const std::string& path : *paths) {
    EXPECT_EQ(fs::path(path).parent_path(), exports) << path;
    for (char c : fs::path(path).filename().string()) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << path;
  }
  for (const auto& path : Tree(home_.Root())) {
    if (before.contains(path)) continue;
    bool allowed = path.starts_with((home_.DataHome() / "Nivra").string()) || path.starts_with(exports.string()) ||
                   path == exports.parent_path().string();
    EXPECT_TRUE(allowed) << path;
  }
}

}  // namespace
}  // namespace nivra::server::testing
