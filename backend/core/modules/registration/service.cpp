#include "backend/core/modules/registration/service.h"

#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "backend/platform/random/uuid.h"
#include "backend/platform/sync/stop_signal.h"
#include "backend/utils/devlog/log.h"

namespace nivra::registration {
namespace {

constexpr devlog::Logger log{"registration"};

struct Session {
  std::string ID;
  std::string Nonce;
  std::chrono::system_clock::time_point CreatedAt;
  // Ends this session's expiry wait, and only this one's.
  std::shared_ptr<platform::StopSignal> forgotten;
};

// The session table lives apart from the service so that an expiry wait can
// outlive the service that started it.
struct Sessions {
  std::mutex mu;
  std::unordered_map<std::string, Session> byId;
  std::unordered_map<std::string, int> attemptsByNonce;
  int wrongAgainstPin = 0;
  std::string pinCode;
  bool locked = false;
};

class service final : public Service {
 public:
  service(std::shared_ptr<platform::AppContext> ctx, Timing timing)
      : ctx_(std::move(ctx)), timing_(timing), state_(std::make_shared<Sessions>()) {}

  ~service() override { Lock(); }

  Result<std::string> CreateSession(const std::string& pin, const std::string& nonce) override {
    std::lock_guard lock(state_->mu);
    int& attempts = state_->attemptsByNonce[nonce];
    if (attempts >= kAttemptsPerNonce || state_->wrongAgainstPin >= kAttemptsPerPin) {
      return Fail(ErrTooManyAttempts);
    }
    if (pin != state_->pinCode) {
      ++attempts;
      ++state_->wrongAgainstPin;
      log("invalid pin attempt %d for nonce", attempts);
      return Fail(ErrInvalidPin);
    }
    auto id = platform::NewUUID();
    if (!id) return Fail(id.error());
    auto forgotten = std::make_shared<platform::StopSignal>();
    state_->byId[*id] = Session{*id, nonce, std::chrono::system_clock::now(), forgotten};
    state_->attemptsByNonce.erase(nonce);
    if (!state_->locked) StartExpiry(*id, forgotten);
    return *id;
  }

  bool SessionIsValid(const std::string& sessionId) override {
    std::lock_guard lock(state_->mu);
    return state_->byId.contains(sessionId);
  }

  void ForgetSession(const std::string& sessionId) override {
    std::lock_guard lock(state_->mu);
    auto it = state_->byId.find(sessionId);
    if (it == state_->byId.end()) return;
    it->second.forgotten->Fire();
    state_->byId.erase(it);
  }

  void SetPINCode(const std::string& pin) override {
    std::lock_guard lock(state_->mu);
    state_->pinCode = pin;
    state_->wrongAgainstPin = 0;
  }

  void Lock() override {
    std::lock_guard lock(state_->mu);
    for (auto& [id, session] : state_->byId) session.forgotten->Fire();
    state_->byId.clear();
    state_->attemptsByNonce.clear();
    state_->pinCode.clear();
    state_->locked = true;
  }

 private:
  void StartExpiry(const std::string& id, std::shared_ptr<platform::StopSignal> forgotten) {
    std::thread([state = state_, id, forgotten, lifetime = timing_.sessionLifetime] {
      if (forgotten->WaitFor(lifetime)) return;
      std::lock_guard lock(state->mu);
      auto it = state->byId.find(id);
      // The same id could only come back as the same session.
      if (it != state->byId.end() && it->second.forgotten == forgotten) state->byId.erase(it);
    }).detach();
  }

  std::shared_ptr<platform::AppContext> ctx_;
  Timing timing_;
  std::shared_ptr<Sessions> state_;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx, Timing timing) {
  return std::make_shared<service>(std::move(ctx), timing);
}

}  // namespace nivra::registration
