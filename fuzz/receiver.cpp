#include "fuzz/receiver.h"

#include <array>

#include "backend/core/database/database.h"
#include "backend/core/modules/auth/authutils/database_key.h"
#include "backend/core/modules/auth/authutils/nvault.h"
#include "backend/core/modules/auth/authutils/path.h"
#include "backend/core/modules/filestore/service.h"
#include "backend/core/modules/server/routes.h"
#include "backend/platform/nonces/nonce_manager.h"
#include "backend/testsupport/manual_clock.h"

namespace nivra::fuzz {
namespace {

// What lives for the whole run: the context, the vault, the database and the
// services that keep no per-peer state. Never destroyed, so that no thread a
// round left behind finds it gone at exit.
struct Store {
  std::shared_ptr<QuietContext> ctx = std::make_shared<QuietContext>();
  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  std::shared_ptr<authutils::DatabaseKey> key;
  std::shared_ptr<database::DB> db;
  std::shared_ptr<filestore::Service> files;

  Store() {
    std::filesystem::path home = ReceiverHome();
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "cache");
    authutils::dataFileLookup = [home](std::string_view relative) -> Result<std::filesystem::path> {
      return home / "data" / relative;
    };
    authutils::cacheFileLookup = [home](std::string_view relative) -> Result<std::filesystem::path> {
      return home / "cache" / relative;
    };
    std::filesystem::create_directories(home / "data" / "Nivra");
    FUZZ_CHECK(authutils::InitializeNVaultHeader(Bytes(16, 1), Bytes(60, 2)));
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(0x3C);
    key = std::make_shared<authutils::DatabaseKey>(bytes);
    auto opened = database::Initialize(authutils::GetDatabasePath(), bytes);
    FUZZ_CHECK(opened.has_value());
    db = *opened;
    FUZZ_CHECK(db->Exec("INSERT INTO folders (id, name) VALUES (1, 'Received Files')"));
    files = filestore::NewService(ctx, db, key);
  }
};

Store& Shared() {
  static Store* store = new Store();
  return *store;
}

// The request with the transmission markers of its query parameters
// replaced by the ids they stand for.
class MarkedRequest final : public platform::http::Request {
 public:
  MarkedRequest(platform::http::Request& inner, const std::vector<std::string>& transmissions)
      : inner_(inner), transmissions_(transmissions) {}

  std::string_view Method() const override { return inner_.Method(); }
  std::string_view Path() const override { return inner_.Path(); }
  std::string_view RemoteAddress() const override { return inner_.RemoteAddress(); }
  std::optional<std::string> Header(std::string_view name) const override { return inner_.Header(name); }
  Reader& Body() override { return inner_.Body(); }

  std::string Query(std::string_view key) const override {
    std::string value = inner_.Query(key);
    std::string out;
    std::string_view rest(value);
    for (;;) {
      std::size_t at = rest.find(kTransmissionMarker);
      std::size_t digit = at + kTransmissionMarker.size();
      if (at == std::string_view::npos || digit >= rest.size() || rest[digit] < '1' || rest[digit] > '9') {
        out.append(rest);
        return out;
      }
      out.append(rest.substr(0, at));
      auto n = static_cast<std::size_t>(rest[digit] - '1');
      out.append(n < transmissions_.size() ? transmissions_[n] : std::string("unknown"));
      rest.remove_prefix(digit + 1);
    }
  }

 private:
  platform::http::Request& inner_;
  const std::vector<std::string>& transmissions_;
};

// Small limits, so that inputs can reach them.
constexpr config::Config kSettings{1 << 20, 8, 53320};

}  // namespace

std::filesystem::path ReceiverHome() { return ScratchDir() / "receiver"; }

Round::Round(Decisions decisions) {
  Store& store = Shared();
  ctx_ = store.ctx;
  ctx_->Reset();
  registration::Timing registrationTiming{std::chrono::seconds(0), std::chrono::hours(10)};
  registrations_ = registration::NewService(ctx_, registrationTiming);
  registrationHandler_ = registration::NewHandler(registrations_, ctx_, registrationTiming);
  // Locked first: a locked service still takes PINs and makes sessions but
  // starts no expiry thread for them, so that an input's allocations are all
  // freed by its end (libFuzzer looks for leaks in every input whose
  // allocations and frees differ, which a thread still ending would cause).
  registrations_->Lock();
  registrations_->SetPINCode(std::string(kPin));
  auto session = registrations_->CreateSession(std::string(kPin), "fuzz-round", "127.0.0.1");
  FUZZ_CHECK(session.has_value() && session->size() == kSessionMarker.size());
  session_ = *session;

  auto registrations = registrations_;
  transfer::Timing transferTiming{std::chrono::seconds(0), std::chrono::hours(10), std::chrono::minutes(45),
                                  store.clock};
  transfers_ = transfer::NewService(
      ctx_, store.files, store.db, kSettings,
      [registrations](const std::string& id) { return registrations->SessionIsValid(id); },
      [registrations](const std::string& id) { registrations->ForgetSession(id); }, transferTiming);
  transferHandler_ = transfer::NewHandler(nonces::NewNonceManager(), transfers_, store.files, 1);

  auto table = std::make_shared<server::Routes>(registrationHandler_, transferHandler_);
  auto limiter = std::make_shared<server::RateLimitingWare>(store.clock);
  platform::http::Handler limited = limiter->Wrap(table, transfers_);
  routes_ = [limited, handled = handled_, transmissions = transmissions_](platform::http::Request& request) {
    ++*handled;
    MarkedRequest marked(request, *transmissions);
    platform::http::Response response = limited(marked);
    if (response.status == 200 && request.Path() == "/api/v1/prepare-upload") {
      nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
      FUZZ_CHECK(answer.is_object() && answer["files"].is_array());
      for (const auto& file : answer["files"]) transmissions->push_back(file["transmissionId"].get<std::string>());
    }
    return response;
  };

  // Raw pointers: the context outlives the round, and the round clears them.
  registration::Handler* handler = registrationHandler_.get();
  transfer::Service* transfers = transfers_.get();
  ctx_->onEvent = [decisions, handler, transfers](std::string_view name, const nlohmann::json& payload) {
    if (name == "register-request-received" && decisions.confirmRegistration) {
      (void)handler->ConfirmRegistration();
    } else if (name == "prepare-upload-request") {
      std::string id = payload.value("sessionId", "");
      if (decisions.batch == Decisions::Batch::kAccept) (void)transfers->AcceptTransfer(id);
      if (decisions.batch == Decisions::Batch::kReject) (void)transfers->RejectTransfer(id);
    }
  };
}

Round::~Round() {
  ctx_->onEvent = nullptr;
  // Ends every batch and session of the round, and the waits they started.
  transfers_->Lock();
  registrations_->Lock();
}

std::string Round::WithSession(std::string_view text) const {
  std::string out;
  for (;;) {
    std::size_t at = text.find(kSessionMarker);
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    out.append(session_);
    text.remove_prefix(at + kSessionMarker.size());
  }
}

}  // namespace nivra::fuzz
