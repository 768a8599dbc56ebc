// Locking, and closing the window (Shutdown), while peers are mid-way: an
// upload whose body stalls, a batch and a registration waiting for the user.
// Each ends promptly, every connection thread has ended by the time the call
// returns, and the vault opens afterwards as it was.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "backend/app/app.h"
#include "backend/base/hex.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/testsupport/https_client.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPassword = "correct horse";
constexpr std::size_t kFileSize = 32 << 20;

std::string Sha256Hex(const std::string& data) {
  std::uint8_t digest[32];
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
  return HexLower(digest);
}

class ShutdownTest : public ::testing::Test {
 protected:
  void StartApp(std::chrono::steady_clock::duration grace) {
    AppOptions options;
    options.server.startPause = 0ms;
    options.server.stopPause = 0ms;
    options.server.shutdownGrace = grace;
    app_ = NewApp(options);
    app_->Startup(ctx_);
    ASSERT_TRUE(app_->CreatePassword(kPassword));
    ASSERT_TRUE(app_->StartServer(0));
    port_ = static_cast<std::uint16_t>(app_->ListeningPort());
  }

  std::size_t Count(const std::string& event) {
    std::size_t n = 0;
    for (const auto& recorded : ctx_->Events()) n += recorded.name == event;
    return n;
  }

  // A request on a connection of its own, answered on another thread.
  std::future<testsupport::HttpResponse> Post(const std::string& target, json body) {
    return std::async(std::launch::async, [port = port_, target, body = std::move(body)] {
      testsupport::HttpsClient client(port);
      auto response = client.Send("POST", target, body.dump());
      return response ? *response : testsupport::HttpResponse{};
    });
  }

  std::future<testsupport::HttpResponse> Register() {
    return Post("/api/v1/register", {{"pin", app_->GetServerPIN()}, {"nonce", "register-" + std::to_string(++nonce_)}});
  }

  std::string RegisteredSession() {
    const auto seen = Count("register-request-received");
    auto answer = Register();
    EXPECT_TRUE(ctx_->WaitForEvent("register-request-received", seen));
    EXPECT_TRUE(app_->ConfirmRegistration());
    return json::parse(answer.get().body, nullptr, false).value("sessionId", "");
  }

  std::future<testsupport::HttpResponse> Prepare(const std::string& session) {
    const std::string content(kFileSize, 'z');
    json file{{"id", "file-1"},
              {"fileName", "big.bin"},
              {"size", kFileSize},
              {"fileType", "application/octet-stream"},
              {"sha256", Sha256Hex(content)}};
    return Post("/api/v1/prepare-upload", {{"title", "Stalled"},
                                           {"sessionId", session},
                                           {"nonce", "prepare-" + std::to_string(++nonce_)},
                                           {"files", json::array({file})}});
  }

  testsupport::TempHome home_;
  std::shared_ptr<testsupport::RecordingContext> ctx_ = std::make_shared<testsupport::RecordingContext>();
  std::unique_ptr<App> app_;
  std::uint16_t port_ = 0;
  int nonce_ = 0;
};

TEST_F(ShutdownTest, ClosingDuringAnUploadEndsItsConnectionFirstAndLeavesTheVaultWhole) {
  StartApp(200ms);
  const std::string session = RegisteredSession();
  const auto seen = Count("prepare-upload-request");
  auto prepared = Prepare(session);
  ASSERT_TRUE(ctx_->WaitForEvent("prepare-upload-request", seen));
  ASSERT_TRUE(app_->AcceptTransfer(session));
  const json files = json::parse(prepared.get().body, nullptr, false);
  ASSERT_TRUE(files.is_object()) << "the batch was not accepted";
  const std::string transmission = files["files"][0]["transmissionId"];

  // An upload that sends its headers and a little of its body, then stalls.
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<asio::ip::tcp::socket> upload(io, tls);
  upload.next_layer().connect({asio::ip::make_address("127.0.0.1"), port_});
  upload.handshake(asio::ssl::stream_base::client);
  const std::string head = "PUT /api/v1/upload?sessionId=" + session + "&transmissionId=" + transmission +
                           "&fileId=file-1&nonce=upload-1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(kFileSize) + "\r\n\r\n";
  asio::write(upload, asio::buffer(head));
  asio::write(upload, asio::buffer(std::string(1 << 20, 'z')));
  ASSERT_TRUE(ctx_->WaitForEvent("file-receiving"));

  app_->Shutdown();
  // The upload's connection thread ran its course before Shutdown returned:
  // the file has already failed, and nothing of ours still runs.
  ASSERT_FALSE(app_->IsServerRunning());
  EXPECT_EQ(Count("file-receive-failed"), 1u);
  timeval wait{10, 0};
  ::setsockopt(upload.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  boost::system::error_code ec;
  char byte;
  upload.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec && ec != asio::error::would_block && ec != asio::error::try_again)
      << "the stalled upload's connection is still open: " << ec.message();
  asio::ip::tcp::socket probe(io);
  probe.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
  EXPECT_TRUE(ec) << "the server still accepts connections";

  // What the cut-off upload held was given back; the batch's folder stays, empty.
  EXPECT_TRUE(fs::is_empty(authutils::GetTempDir()));
  auto reopened = NewApp();
  reopened->Startup(ctx_);
  ASSERT_TRUE(reopened->VerifyPassword(kPassword));
  auto folders = reopened->GetStoredFolders();
  ASSERT_TRUE(folders);
  std::int64_t stored = 0;
  for (const auto& folder : *folders) stored += folder.FileCount;
  EXPECT_EQ(stored, 0);
  reopened->Shutdown();
}

TEST_F(ShutdownTest, LockingAnswersTheBatchAndTheRegistrationWaitingForTheUser) {
  // A grace far longer than the test may take: the lock must not need it.
  StartApp(60s);
  const std::string session = RegisteredSession();
  auto seen = Count("prepare-upload-request");
  auto prepared = Prepare(session);
  ASSERT_TRUE(ctx_->WaitForEvent("prepare-upload-request", seen));
  seen = Count("register-request-received");
  auto registering = Register();
  ASSERT_TRUE(ctx_->WaitForEvent("register-request-received", seen));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(app_->LockApp());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the lock waited out the server's grace";
  // Answered by the receiver, not cut off.
  EXPECT_EQ(prepared.get().status, 500u);
  EXPECT_EQ(registering.get().status, 401u);
  EXPECT_FALSE(app_->IsServerRunning());
}

}  // namespace
}  // namespace nivra::app
