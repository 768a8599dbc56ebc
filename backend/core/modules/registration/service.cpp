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
  // The PIN in force before the last rotation: a peer that still sends it
  // typed what the screen showed a moment ago, and is no guesser.
  std::string previousPin;
  // Wrong PINs used the PIN up and no new one could be drawn.
  bool pinSpent = false;
  // Counted from the server's start, or the user's last RenewPin.
  int wrongInSession = 0;
};

class service final : public Service {
 public:
  service(std::shared_ptr<platform::AppContext> ctx, Timing timing)
      : ctx_(std::move(ctx)), timing_(timing), state_(std::make_shared<Sessions>()) {}

  ~service() override { Lock(); }

  Result<std::string> CreateSession(const std::string& pin, const std::string& nonce,
                                    const std::string& peer) override {
    std::unique_lock lock(state_->mu);
    if (auto checked = CheckPinLocked(lock, pin, nonce, peer); !checked) return Fail(checked.error());
    auto id = platform::NewUUID();
    if (!id) return Fail(id.error());
    const platform::Clock::TimePoint now = timing_.clock->Now();
    ForgetExpiredLocked(now);
    state_->byId[*id] = Session{*id, nonce, now + timing_.sessionLifetime};
    state_->attemptsByNonce.erase(nonce);
    return *id;
  }

  Status CheckPin(const std::string& pin, const std::string& nonce, const std::string& peer) override {
    std::unique_lock lock(state_->mu);
    return CheckPinLocked(lock, pin, nonce, peer);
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
    state_->previousPin.clear();
    state_->wrongInSession = 0;
    state_->attemptsByAddress.clear();
  }

  Result<std::string> RenewPin() override {
    std::unique_lock lock(state_->mu);
    if (state_->pinCode.empty()) return Fail(ErrNotReceiving);
    auto drawn = DrawNextPinLocked();
    if (!drawn) return Fail(ErrGuessesSpent);
    state_->wrongInSession = 0;
    lock.unlock();
    log("a fresh pin and budget of wrong pins, at the user's word");
    if (ctx_) ctx_->EmitEvent("pin-changed", {{"pin", *drawn}});
    return *drawn;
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
    state_->previousPin.clear();
    state_->wrongInSession = 0;
  }

 private:
  // Sessions a peer never used again end here, so the table holds no more
  // than the sessions of one lifetime.
  void ForgetExpiredLocked(platform::Clock::TimePoint now) {
    std::erase_if(state_->byId, [&](const auto& entry) { return now >= entry.second.ExpiresAt; });
  }

  // Unlocks `lock` only on a wrong PIN, to tell the page of a new one.
  Status CheckPinLocked(std::unique_lock<std::mutex>& lock, const std::string& pin, const std::string& nonce,
                        const std::string& peer) {
    if (state_->wrongInSession >= kWrongPinsPerSession) return Fail(ErrGuessesSpent);
    if (state_->pinSpent || Count(state_->attemptsByNonce, nonce) >= kAttemptsPerNonce ||
        Count(state_->attemptsByAddress, peer) >= kAttemptsPerAddress) {
      return Fail(ErrTooManyAttempts);
    }
    if (pin == state_->pinCode) return Ok();
    CountWrongPin(nonce, peer, /*againstAddress=*/pin != state_->previousPin);
    const bool spent = state_->wrongInSession >= kWrongPinsPerSession;
    std::optional<std::string> drawn;
    if (!spent && state_->wrongAgainstPin >= kAttemptsPerPin) drawn = DrawNextPinLocked();
    lock.unlock();
    if (ctx_ && drawn) ctx_->EmitEvent("pin-changed", {{"pin", *drawn}});
    if (ctx_ && spent) {
      ctx_->EmitEvent("pin-guesses-spent", {{"message", "Too many wrong PINs were tried"}});
    }
    return Fail(ErrInvalidPin);
  }

  static int Count(const std::unordered_map<std::string, int>& counts, const std::string& key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }

  void CountWrongPin(const std::string& nonce, const std::string& peer, bool againstAddress) {
    ++state_->attemptsByNonce[nonce];
    ++state_->wrongAgainstPin;
    ++state_->wrongInSession;
    auto& byAddress = state_->attemptsByAddress;
    if (againstAddress && (byAddress.size() < kTrackedAddresses || byAddress.contains(peer))) ++byAddress[peer];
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
    state_->previousPin = state_->pinCode;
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
