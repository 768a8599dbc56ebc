// Peer registration. A peer pings, then sends the PIN shown on the desktop
// with a nonce; the request waits for the user to confirm or reject it, and
// only on confirmation is the PIN checked. A correct PIN gives the peer a
// session that every transfer request must carry.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "backend/platform/clock/clock.h"
#include "backend/platform/context/app_context.h"
#include "backend/platform/httpserver/https_server.h"
#include "backend/utils/genericutil/error.h"

namespace nivra::registration {

inline const Error ErrInvalidPin{"Invalid pin"};
inline const Error ErrTooManyAttempts{"too many invalid attempts"};
inline const Error ErrConfirmation{"confirmation error"};
inline const Error ErrRejectRegistration{"reject registration"};

// Wrong PINs one nonce may try, and wrong PINs against one PIN in all; after
// that every confirmation fails until the server draws a new PIN.
inline constexpr int kAttemptsPerNonce = 3;
inline constexpr int kAttemptsPerPin = 10;

struct Timing {
  // How long a register request waits for the user's decision.
  std::chrono::steady_clock::duration decisionWait = std::chrono::seconds(30);
  // How long a session lives unless it is forgotten earlier.
  std::chrono::steady_clock::duration sessionLifetime = std::chrono::hours(10);
  std::shared_ptr<const platform::Clock> clock = platform::SystemClock();
};

class Service {
 public:
  virtual ~Service() = default;
  // Checks the PIN; on success records a session and returns its id.
  virtual Result<std::string> CreateSession(const std::string& pin, const std::string& nonce) = 0;
  virtual bool SessionIsValid(const std::string& sessionId) = 0;
  virtual void ForgetSession(const std::string& sessionId) = 0;
  // A new PIN, at every server start; the count of wrong PINs starts again.
  virtual void SetPINCode(const std::string& pin) = 0;
  // Forgets every session, attempt count and the PIN.
  virtual void Lock() = 0;
};

// The two endpoints and the one pending registration; the user's decision
// reaches it through the facade.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual platform::http::Response HandlePing(platform::http::Request& request) = 0;
  virtual platform::http::Response HandleRegister(platform::http::Request& request) = 0;
  virtual Status ConfirmRegistration() = 0;
  virtual Status RejectRegistration() = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx, Timing timing = {});
std::shared_ptr<Handler> NewHandler(std::shared_ptr<Service> service, std::shared_ptr<platform::AppContext> ctx,
                                    Timing timing = {});

}  // namespace nivra::registration
