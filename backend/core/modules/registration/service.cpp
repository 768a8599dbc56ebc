#include "backend/core/modules/registration/service.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include "backend/platform/random/uuid.h"
#include "backend/utils/devlog/log.h"

namespace nivra::registration {
namespace {

constexpr devlog::Logger log{"registration"};

struct Session {
  std::string ID;
  std::string Nonce;
  // Expiry is checked where sessions are looked at, rather than waited for
  // on a thread per session: a thread that sleeps for hours per peer is a
  // thread that can be refused, and expiry has no other effect to wait for.
  platform::Clock::TimePoint ExpiresAt;
};

struct Sessions {
  std::mutex mu;
  std::unordered_map<std::string, Session> byId;
  std::unordered_map<std::string, int> attemptsByNonce;
  int wrongAgainstPin = 0;
  std::string pinCode;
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
    const platform::Clock::TimePoint now = timing_.clock->Now();
    ForgetExpiredLocked(now);
    state_->byId[*id] = Session{*id, nonce, now + timing_.sessionLifetime};
    state_->attemptsByNonce.erase(nonce);
    return *id;
  }

  bool SessionIsValid(const std::string& sessionId) override {
    std::lock_guard lock(state_->mu);
    auto it = state_->byId.find(sessionId);
    if (it == state_->byId.end()) return false;
    if (timing_.clock->Now() < it->second.ExpiresAt) return true;
    state_->byId.erase(it);
    return false;
  }

  void ForgetSession(const std::string& sessionId) override {
    std::lock_guard lock(state_->mu);
    auto it = state_->byId.find(sessionId);
    if (it == state_->byId.end()) return;
    state_->byId.erase(it);
  }

  void SetPINCode(const std::string& pin) override {
    std::lock_guard lock(state_->mu);
    state_->pinCode = pin;
    state_->wrongAgainstPin = 0;
  }

  void Lock() override {
    std::lock_guard lock(state_->mu);
    state_->byId.clear();
    state_->attemptsByNonce.clear();
    state_->pinCode.clear();
  }

 private:
  // Sessions a peer never used again end here, so the table holds no more
  // than the sessions of one lifetime.
  void ForgetExpiredLocked(platform::Clock::TimePoint now) {
    std::erase_if(state_->byId, [&](const auto& entry) { return now >= entry.second.ExpiresAt; });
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
