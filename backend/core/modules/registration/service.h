// Peer registration. A peer pings, then sends the PIN shown on the desktop
// with a nonce. The PIN is checked as the request arrives: a wrong one is
// answered at once, so that only requests with the right PIN wait for the
// user to confirm or reject them. A confirmed request gives the peer a
// session that every transfer request must carry.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "backend/base/error.h"
#include "backend/platform/clock/clock.h"
#include "backend/platform/context/app_context.h"
#include "backend/platform/httpserver/https_server.h"

namespace nivra::registration {

inline const Error ErrInvalidPin{"Invalid pin"};
inline const Error ErrTooManyAttempts{"too many invalid attempts"};
inline const Error ErrConfirmation{"confirmation error"};
inline const Error ErrRejectRegistration{"reject registration"};
inline const Error ErrGuessesSpent{"registration by PIN paused: too many wrong PINs"};
inline const Error ErrNotReceiving{"no PIN in force: the server is not running"};

// Wrong PINs one nonce may try.
inline constexpr int kAttemptsPerNonce = 3;
// Wrong PINs one source address may send; after that its register requests
// are refused at once, never reaching the user, until the server starts
// again. A stranger thus spends only its own allowance, not the user's.
inline constexpr int kAttemptsPerAddress = 10;
// Wrong PINs against one PIN in all, from every address, before a new PIN is
// drawn: 100 guesses among 10^6 PINs keep an attacker's chance at 1 in
// 10,000 for each PIN drawn, however many addresses it has.
inline constexpr int kAttemptsPerPin = 100;
// Wrong PINs in all during one receiving session (from a server start), from
// every address and across every PIN drawn: an attacker with any number of
// addresses, IPv6 ones included, has at most 1,000 guesses among 10^6 PINs,
// a chance of 1 in 1,000. When they are spent registration by PIN pauses
// until the user asks for a fresh PIN and a fresh budget (RenewPin).
inline constexpr int kWrongPinsPerSession = 1000;
// Source addresses whose wrong PINs are remembered. No address is ever
// forgotten while the server runs, since forgetting would give it fresh
// tries: once the table is full a new address is simply not tracked, and
// its wrong PINs are bounded by the PIN's allowance and the session's
// budget alone, as every wrong PIN is. The bound keeps a crowd of addresses
// from growing the table without end.
inline constexpr std::size_t kTrackedAddresses = 4096;
// Register requests waiting for the user's decision at once, at most one per
// source address: a stranger's request can no longer take the user's place.
inline constexpr std::size_t kPendingRegistrations = 16;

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
  // Checks the PIN sent from the source address `peer` (without its port);
  // on success records a session and returns its id.
  virtual Result<std::string> CreateSession(const std::string& pin, const std::string& nonce,
                                            const std::string& peer) = 0;
  // Checks the PIN sent from `peer` before anything waits on the user,
  // counting a wrong one as CreateSession does: ErrInvalidPin for a wrong
  // PIN, ErrTooManyAttempts when the nonce, the address or the PIN has
  // none left, ErrGuessesSpent once the session's budget is spent (the
  // wrong PIN that spends it emits "pin-guesses-spent").
  virtual Status CheckPin(const std::string& pin, const std::string& nonce, const std::string& peer) = 0;
  // Whether `peer` has sent all the wrong PINs it may.
  virtual bool AddressIsRefused(const std::string& peer) = 0;
  virtual bool SessionIsValid(const std::string& sessionId) = 0;
  virtual void ForgetSession(const std::string& sessionId) = 0;
  // A new PIN, at every server start; every count of wrong PINs starts again.
  virtual void SetPINCode(const std::string& pin) = 0;
  // The PIN in force: the one set at the start, or the one drawn after it
  // when wrong PINs used it up ("pin-changed" tells the page).
  virtual std::string PINCode() = 0;
  // A fresh PIN and a fresh budget of wrong PINs, at the user's word once
  // the budget is spent ("pin-changed" tells the page). Addresses refused
  // stay refused. ErrNotReceiving while no PIN is in force.
  virtual Result<std::string> RenewPin() = 0;
  // Forgets every session, attempt count and the PIN.
  virtual void Lock() = 0;
};

// The two endpoints and the pending registrations; the user's decision
// reaches them through the facade, and each decision takes the oldest one.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual platform::http::Response HandlePing(platform::http::Request& request) = 0;
  virtual platform::http::Response HandleRegister(platform::http::Request& request) = 0;
  virtual Status ConfirmRegistration() = 0;
  virtual Status RejectRegistration() = 0;
  // Rejects every registration in line at once: for a receiver that stops,
  // whose peers no longer wait for a decision.
  virtual void RejectAllRegistrations() = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx, Timing timing = {});
std::shared_ptr<Handler> NewHandler(std::shared_ptr<Service> service, std::shared_ptr<platform::AppContext> ctx,
                                    Timing timing = {});

}  // namespace nivra::registration
