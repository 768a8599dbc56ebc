#include "backend/core/modules/registration/service.h"

#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "backend/base/devlog/log.h"
#include "backend/core/modules/registration/pin.h"
#include "backend/platform/random/uuid.h"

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
  // Counted against the PIN in force; they start again with every PIN.
  std::unordered_map<std::string, int> attemptsByNonce;
  int wrongAgainstPin = 0;
  // Counted from the server's start, across the PINs drawn since.
  std::unordered_map<std::string, int> attemptsByAddress;
  std::string pinCode;
  // Wrong PINs used the PIN up and no new one could be drawn.
  bool pinSpent = false;
};

class service final : public Service {
 public:
  service(std::shared_ptr<platform::AppContext> ctx, Timing timing)
      : ctx_(std::move(ctx)), timing_(timing), state_(std::make_shared<Sessions>()) {}

  ~service() override { Lock(); }

  Result<std::string> CreateSession(const std::string& pin, const std::string& nonce,
                                    const std::string& peer) override {
    std::unique_lock lock(state_->mu);
    if (state_->pinSpent || Count(state_->attemptsByNonce, nonce) >= kAttemptsPerNonce ||
        Count(state_->attemptsByAddress, peer) >= kAttemptsPerAddress) {
      return Fail(ErrTooManyAttempts);
    }
    if (pin != state_->pinCode) {
      CountWrongPin(nonce, peer);
      std::optional<std::string> drawn;
      if (state_->wrongAgainstPin >= kAttemptsPerPin) drawn = DrawNextPinLocked();
      lock.unlock();
      if (drawn && ctx_) ctx_->EmitEvent("pin-changed", {{"pin", *drawn}});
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

  bool AddressIsRefused(const std::string& peer) override {
    std::lock_guard lock(state_->mu);
    return Count(state_->attemptsByAddress, peer) >= kAttemptsPerAddress;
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
    StartPinLocked(pin);
    state_->attemptsByAddress.clear();
  }

  std::string PINCode() override {
    std::lock_guard lock(state_->mu);
    return state_->pinCode;
  }

  void Lock() override {
    std::lock_guard lock(state_->mu);
    state_->byId.clear();
    state_->attemptsByNonce.clear();
    state_->attemptsByAddress.clear();
    state_->pinCode.clear();
  }

 private:
  // Sessions a peer never used again end here, so the table holds no more
  // than the sessions of one lifetime.
  void ForgetExpiredLocked(platform::Clock::TimePoint now) {
    std::erase_if(state_->byId, [&](const auto& entry) { return now >= entry.second.ExpiresAt; });
  }

  static int Count(const std::unordered_map<std::string, int>& counts, const std::string& key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }

  void CountWrongPin(const std::string& nonce, const std::string& peer) {
    ++state_->attemptsByNonce[nonce];
    ++state_->wrongAgainstPin;
    auto& byAddress = state_->attemptsByAddress;
    if (byAddress.size() < kTrackedAddresses || byAddress.contains(peer)) ++byAddress[peer];
    log.Warn("invalid pin attempt %d against this pin", state_->wrongAgainstPin);
  }

  // The same draw as at a start. Should it fail, nothing matches until the
  // server starts again: better locked out than guessable.
  std::optional<std::string> DrawNextPinLocked() {
    auto pin = DrawPIN();
    if (!pin) {
      log.Error("failed to draw a new pin: %v", pin.error());
      state_->pinSpent = true;
      return std::nullopt;
    }
    StartPinLocked(*pin);
    return *pin;
  }

  void StartPinLocked(const std::string& pin) {
    state_->pinCode = pin;
    state_->wrongAgainstPin = 0;
    state_->attemptsByNonce.clear();
    state_->pinSpent = false;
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
