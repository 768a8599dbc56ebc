#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include "backend/base/devlog/log.h"
#include "backend/core/modules/registration/service.h"
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"
#include "backend/platform/httpserver/jsonbody/request_body.h"
#include "backend/platform/sync/one_slot_queue.h"

namespace nivra::registration {
namespace {

namespace http = platform::http;

constexpr devlog::Logger log{"registration"};
// {"pin": six digits, "nonce": a few dozen characters} is tens of bytes.
constexpr std::size_t kBodyLimit = 4 << 10;

std::int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using ErrorValue = Error;

// Answers a request whose peer sent a newer one: it waits no longer.
const ErrorValue ErrSuperseded{"superseded registration"};

// The source address of a request, without its port: "[::1]:5000" and
// "10.0.0.7:5000" count as "[::1]" and "10.0.0.7".
std::string SourceAddress(std::string_view remote) { return std::string(remote.substr(0, remote.rfind(':'))); }

// Shared by the waiting request and whoever decides it, so it stays alive until both have let go.
// A refusal goes into Error, a session id into Response.
struct PendingRegistration {
  std::string PIN;
  std::string Nonce;
  std::string Peer;  // its source address
  platform::OneSlotQueue<std::string> Response;  // the new session's id
  platform::OneSlotQueue<ErrorValue> Error;
  std::chrono::system_clock::time_point Created = std::chrono::system_clock::now();
};

class handler final : public Handler {
 public:
  handler(std::shared_ptr<Service> service, std::shared_ptr<platform::AppContext> ctx, Timing timing)
      : service_(std::move(service)), ctx_(std::move(ctx)), timing_(timing) {}

  http::Response HandlePing(http::Request& request) override {
    if (request.Method() != "POST") return http::Response::Empty(405);
    ctx_->EmitEvent("ping-received", {{"timestamp", UnixSeconds()},
                                      {"message", "Device attempting to connect"},
                                      {"state", "waiting"}});
    return http::Response::Json(200, {{"status", "ok"}});
  }

  http::Response HandleRegister(http::Request& request) override {
    if (request.Method() != "POST") return http::Response::Empty(405);
    auto members = jsonbody::DecodeBody<std::vector<std::string>>(request, kBodyLimit, [](std::string_view text) {
      return jsonbody::DecodeStringMembers(text, {"pin", "nonce"});
    });
    if (!members) {
      const Error& error = members.error();
      if (error == jsonbody::ErrBusy) return jsonbody::BusyResponse();
      if (error == jsonbody::ErrMalformed || error == jsonbody::ErrBeyondLimits) {
        return http::Response::Text(400, "Invalid request format");
      }
      return http::Response::Text(400, "Failed to read request body");
    }
    std::string pin = std::move((*members)[0]);
    std::string nonce = std::move((*members)[1]);
    if (pin.empty() || nonce.empty()) return http::Response::Text(400, "Missing required parameters");

    std::string peer = SourceAddress(request.RemoteAddress());
    if (service_->AddressIsRefused(peer)) return http::Response::Text(401, "too many invalid attempts");
    // A wrong PIN is answered before anything waits on the user: it never
    // takes a place in the line nor opens the dialog. The answer is the one
    // a peer got when the PIN was checked after the user's decision.
    if (auto checked = service_->CheckPin(pin, nonce, peer); !checked) {
      if (checked.error() == ErrInvalidPin) {
        ctx_->EmitEvent("pin-wrong", {{"timestamp", UnixSeconds()}, {"message", "A device tried a wrong PIN"}});
      }
      if (checked.error() == ErrGuessesSpent) return http::Response::Text(401, "too many invalid attempts");
      return http::Response::Text(401, "Invalid PIN");
    }

    auto pending = std::make_shared<PendingRegistration>();
    pending->PIN = pin;
    pending->Nonce = nonce;
    pending->Peer = peer;
    if (!Enqueue(pending)) return http::Response::Text(408, "Registration timeout");
    ctx_->EmitEvent("register-request-received", {{"timestamp", UnixSeconds()},
                                                  {"message", "Sender is requesting to register"},
                                                  {"state", "confirm"}});
    auto ready = platform::WaitAny({&pending->Error, &pending->Response}, timing_.decisionWait);
    Remove(pending);
    if (!ready) return http::Response::Text(408, "Registration timeout");
    if (*ready == 0) {
      if (pending->Error.TryTake() == ErrSuperseded) return http::Response::Text(408, "Registration timeout");
      return http::Response::Text(401, "Invalid PIN");
    }
    return http::Response::Json(200, {{"sessionId", *pending->Response.TryTake()}});
  }

  Status ConfirmRegistration() override {
    auto pending = TakeOldest();
    if (!pending) return Fail(ErrConfirmation);
    auto session = service_->CreateSession(pending->PIN, pending->Nonce, pending->Peer);
    if (!session) {
      (void)pending->Error.TryPut(ErrConfirmation);
      return Fail(session.error());
    }
    if (!pending->Response.TryPut(*session)) return Fail(ErrConfirmation);
    log("registration confirmed");
    return Ok();
  }

  Status RejectRegistration() override {
    auto pending = TakeOldest();
    if (!pending) return Fail(ErrRejectRegistration);
    if (!pending->Error.TryPut(ErrRejectRegistration)) return Fail(ErrRejectRegistration);
    log("registration rejected");
    return Ok();
  }

  void RejectAllRegistrations() override {
    std::lock_guard lock(mu_);
    for (const auto& pending : pending_) (void)pending->Error.TryPut(ErrRejectRegistration);
    pending_.clear();
  }

 private:
  // Puts the request in line; a request still waiting from the same address
  // is answered at once, since its peer no longer waits for it. False when
  // the line is full.
  bool Enqueue(const std::shared_ptr<PendingRegistration>& pending) {
    std::lock_guard lock(mu_);
    // One match is enough, since this step keeps the line to one request per address.
    auto same = std::find_if(pending_.begin(), pending_.end(),
                             [&](const auto& waiting) { return waiting->Peer == pending->Peer; });
    if (same != pending_.end()) {
      (void)(*same)->Error.TryPut(ErrSuperseded);
      pending_.erase(same);
    }
    // Tested after the older request was dropped, so a peer can replace its own entry even when
    // the line was full.
    if (pending_.size() >= kPendingRegistrations) return false;
    pending_.push_back(pending);
    return true;
  }

  void Remove(const std::shared_ptr<PendingRegistration>& pending) {
    std::lock_guard lock(mu_);
    std::erase(pending_, pending);
  }

  // Each decision answers one request, in the order they came: a page that
  // decides once per "register-request-received" decides each of them.
  std::shared_ptr<PendingRegistration> TakeOldest() {
    std::lock_guard lock(mu_);
    if (pending_.empty()) return nullptr;
    auto oldest = pending_.front();
    pending_.pop_front();
    return oldest;
  }

  std::shared_ptr<Service> service_;
  std::shared_ptr<platform::AppContext> ctx_;
  Timing timing_;
  std::mutex mu_;
  std::deque<std::shared_ptr<PendingRegistration>> pending_;
};

}  // namespace

std::shared_ptr<Handler> NewHandler(std::shared_ptr<Service> service, std::shared_ptr<platform::AppContext> ctx,
                                    Timing timing) {
  return std::make_shared<handler>(std::move(service), std::move(ctx), timing);
}

}  // namespace nivra::registration
