// The whole receiver on 127.0.0.1: a real vault and database under a
// temporary home, the registration, transfer and server services wired as
// the facade wires them, with short waits and a clock the test moves.
#pragma once

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backend/base/hex.h"
#include "backend/core/modules/auth/authutils/nvault.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/server/service.h"
#include "backend/testsupport/https_client.h"
#include "backend/testsupport/manual_clock.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::server::testing {

// Yields 64 lowercase hex digits for the 32 digest bytes, the form in which announcements carry a
// file's hash.
inline std::string Sha256Hex(std::string_view data) {
  std::uint8_t digest[32];
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
  return HexLower(digest);
}

// SetUp prepares storage only. A test calls StartReceiver itself, which lets it change the timings
// or freeSpace_ first; changes made after that call do not reach the services already built.
class ReceiverTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here skips the test body, but TearDown still runs, which is why TearDown
  // checks each pointer.
  void SetUp() override {
    ASSERT_TRUE(authutils::InitializeNVaultHeader(Bytes(16, 1), Bytes(60, 2)));
    // One fixed key serves twice: it opens the database, and wrapped as key_ it goes to the file
    // service.
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(0x3C);
    key_ = std::make_shared<authutils::DatabaseKey>(bytes);
    auto db = database::Initialize(authutils::GetDatabasePath(), bytes);
    ASSERT_TRUE(db);
    db_ = *db;
    // Folder 1 has to exist because StartReceiver names 1 as the default folder for received
    // files.
    ASSERT_TRUE(db_->Exec("INSERT INTO folders (id, name) VALUES (1, 'Received Files')"));
    fileService_ = filestore::NewService(ctx_, db_, key_);
    nonceManager_ = nonces::NewNonceManager();
  }

  // The server stops first, so that no request is still working with the transfer and registration
  // services when they are locked.
  void TearDown() override {
    if (server_) (void)server_->Stop(ctx_);
    if (transferService_) transferService_->Lock();
    if (registrationService_) registrationService_->Lock();
  }

  // Builds the services and starts the server on a free port.
  void StartReceiver(config::Config settings = config::kDefaultConfig) {
    registrationService_ = registration::NewService(ctx_, registrationTiming_);
    registrationHandler_ = registration::NewHandler(registrationService_, ctx_, registrationTiming_);
    // The callbacks below capture this copy instead of the fixture, so the transfer service keeps
    // using the registration service it was built with, even after a second StartReceiver has
    // replaced the member.
    auto registrationService = registrationService_;
    // A clock that the test has set itself is kept; the limiter's clock below is replaced in any
    // case.
    if (!transferTiming_.clock) transferTiming_.clock = clock_;
    transferService_ = transfer::NewService(
        ctx_, fileService_, db_, settings,
        [registrationService](const std::string& id) { return registrationService->SessionIsValid(id); },
        [registrationService](const std::string& id) { registrationService->ForgetSession(id); }, transferTiming_,
        freeSpace_, [registrationService](const std::string& id) { return registrationService->SessionName(id); });
    serverTiming_.limiterClock = clock_;
    server_ = NewService(ctx_, registrationService_, registrationHandler_, transferService_, fileService_, 1,
                         nonceManager_, serverTiming_);
    // A failing ASSERT leaves only this helper, not the test that called it. The real port must be
    // read after the start, since 0 was asked for.
    ASSERT_TRUE(server_->Start(0));
    port_ = static_cast<std::uint16_t>(server_->ListeningPort());
    ASSERT_NE(port_, 0);
  }

  // A request that gets no response is recorded as a test failure and yields an empty response, so
  // callers can read the fields without a check. Tests that expect a broken connection use a
  // client of their own.
  testsupport::HttpResponse Send(const std::string& method, const std::string& target, const std::string& body = "",
                                 const std::map<std::string, std::string>& headers = {}) {
    auto response = client().Send(method, target, body, headers);
    EXPECT_TRUE(response) << (response ? "" : response.error().Text());
    return response ? *response : testsupport::HttpResponse{};
  }

  // Built on first use and kept, so it stays bound to the port of that moment. After a restart the
  // test has to reset client_.
  testsupport::HttpsClient& client() {
    if (!client_) client_ = std::make_unique<testsupport::HttpsClient>(port_);
    return *client_;
  }

  // A register request on a connection of its own, answered once the test
  // decides; `decide` runs after the request is pending.
  // `extra` members join the body, `headers` the request.
  testsupport::HttpResponse RegisterWith(const std::string& pin, const std::string& nonce,
                                         const std::function<void()>& decide,
                                         const nlohmann::json& extra = nlohmann::json::object(),
                                         const std::map<std::string, std::string>& headers = {}) {
    // Counted before the request is sent: with two earlier events seen is 2, and the wait below
    // looks for the third instead of returning at once for an old one.
    std::size_t seen = CountEvents("register-request-received");
    nlohmann::json body = extra;
    body["pin"] = pin;
    body["nonce"] = nonce;
    // The request blocks until it is decided, so it runs on a second thread while decide runs on
    // the caller's. The references it captures stay valid because answer.get() is reached before
    // this function returns.
    auto answer = std::async(std::launch::async, [&] {
      testsupport::HttpsClient own(port_);
      auto response = own.Send("POST", "/api/v1/register", body.dump(), headers);
      return response ? *response : testsupport::HttpResponse{};
    });
    EXPECT_TRUE(ctx_->WaitForEvent("register-request-received", seen));
    decide();
    return answer.get();
  }

  // Registers with the server's PIN and a fresh nonce; the session's id.
  std::string Register(const nlohmann::json& extra = nlohmann::json::object(),
                       const std::map<std::string, std::string>& headers = {}) {
    // The registration is confirmed from the callback, once the request is known to be pending;
    // confirming earlier would find nothing to confirm.
    auto response = RegisterWith(
        server_->GetPIN(), "nonce-" + std::to_string(++nonces_),
        [&] { EXPECT_TRUE(registrationHandler_->ConfirmRegistration()); }, extra, headers);
    EXPECT_EQ(response.status, 200u) << response.body;
    return nlohmann::json::parse(response.body, nullptr, false).value("sessionId", "");
  }

  // An announcement of `files` (name → contents) for the session, as JSON.
  nlohmann::json Announcement(const std::string& session, const std::vector<std::pair<std::string, std::string>>& files,
                              const std::string& title = "Holiday") {
    // The id is derived from the name: a file "a.txt" with contents "a" is listed as "id-a.txt"
    // with size 1. Names within one announcement should therefore differ, or their ids collide.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, content] : files) {
      list.push_back({{"id", "id-" + name},
                      {"fileName", name},
                      {"size", content.size()},
                      {"fileType", "application/octet-stream"},
                      {"sha256", Sha256Hex(content)}});
    }
    return {{"title", title}, {"sessionId", session}, {"nonce", "prep-" + std::to_string(++nonces_)}, {"files", list}};
  }

  // Sends a prepare-upload and lets `decide` answer it once it waits.
  testsupport::HttpResponse PrepareWith(const nlohmann::json& announcement, const std::function<void()>& decide) {
    // Follows RegisterWith: count the events, send on a second thread, wait for the new event,
    // then decide.
    std::size_t seen = CountEvents("prepare-upload-request");
    auto answer = std::async(std::launch::async, [&] {
      testsupport::HttpsClient own(port_);
      auto response = own.Send("POST", "/api/v1/prepare-upload", announcement.dump());
      return response ? *response : testsupport::HttpResponse{};
    });
    // If no event comes in time, decide is skipped, but the answer is still collected. That is how
    // an announcement refused outright gets back to the test.
    if (ctx_->WaitForEvent("prepare-upload-request", seen, std::chrono::minutes(2))) decide();
    return answer.get();
  }

  // fileId → transmissionId of an accepted batch.
  std::map<std::string, std::string> PrepareAccepted(const nlohmann::json& announcement) {
    // The transfer is accepted by its session id, so the id is read from the announcement itself.
    auto session = announcement["sessionId"].get<std::string>();
    auto response = PrepareWith(announcement, [&] { EXPECT_TRUE(transferService_->AcceptTransfer(session)); });
    EXPECT_EQ(response.status, 200u) << response.body;
    std::map<std::string, std::string> ids;
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    if (parsed.is_object()) {
      // Keyed by the announced id, so the entry for "one.bin" is found under "id-one.bin". A body
      // that is not a JSON object leaves the map empty.
      for (const auto& file : parsed["files"]) ids[file["id"]] = file["transmissionId"];
    }
    return ids;
  }

  testsupport::HttpResponse Upload(const std::string& session, const std::string& transmission,
                                   const std::string& fileId, const std::string& body,
                                   std::optional<std::string> nonce = std::nullopt) {
    // The values enter the query unescaped, so they must not contain characters such as & or
    // spaces. The default nonce is computed even when one is passed, so nonces_ advances on each
    // call.
    std::string target = "/api/v1/upload?sessionId=" + session + "&transmissionId=" + transmission +
                         "&fileId=" + fileId + "&nonce=" + nonce.value_or("up-" + std::to_string(++nonces_));
    return Send("PUT", target, body);
  }

  // A failed query gives -1, which no row count can equal, so it cannot pass for an empty table.
  std::int64_t Count(const std::string& sql) { return db_->QueryInt64(sql).value_or(-1); }

  std::size_t CountEvents(const std::string& name) {
    std::size_t count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& event : ctx_->Events()) count += event.name == name;
    return count;
  }

  // Declared first and therefore destroyed last, so the temporary home outlasts the database and
  // the services that use it.
  testsupport::TempHome home_;
  std::shared_ptr<testsupport::RecordingContext> ctx_ = std::make_shared<testsupport::RecordingContext>();
  std::shared_ptr<testsupport::ManualClock> clock_ = std::make_shared<testsupport::ManualClock>();
  std::shared_ptr<authutils::DatabaseKey> key_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<filestore::Service> fileService_;
  std::shared_ptr<nonces::NonceManager> nonceManager_;
  // The user's decisions wait far longer than any test takes to make one, on
  // however slow a machine; a test of the wait running out shortens it.
  registration::Timing registrationTiming_{std::chrono::minutes(2), std::chrono::hours(10)};
  // The null clock is a marker: StartReceiver puts clock_ in its place.
  transfer::Timing transferTiming_{std::chrono::minutes(2), std::chrono::hours(10), std::chrono::minutes(45), nullptr};
  // The vault's file system unless a test says otherwise.
  transfer::FreeSpaceFunc freeSpace_;
  // No pauses after a start or stop, and one second of grace. The null limiter clock is filled in
  // by StartReceiver.
  Timing serverTiming_{std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::seconds(1), nullptr, {}};
  std::shared_ptr<registration::Service> registrationService_;
  std::shared_ptr<registration::Handler> registrationHandler_;
  std::shared_ptr<transfer::Service> transferService_;
  std::shared_ptr<Service> server_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testsupport::HttpsClient> client_;
  // Shared by registrations, announcements and uploads and never reset, so generated nonces differ
  // within a test: "nonce-1" may be followed by "prep-2" and "up-3".
  int nonces_ = 0;
};

}  // namespace nivra::server::testing
