// The receiver's request handling as the server runs it, in one process and
// without sockets or TLS: a real vault and database in the scratch directory,
// kept for the whole run, and registration, transfer and the route table
// behind the request limiter built anew for every input, so that an input
// sees the same receiver whatever ran before it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/modules/registration/service.h"
#include "backend/core/modules/transfer/service.h"
#include "backend/platform/httpserver/https_server.h"
#include "fuzz/support.h"

namespace nivra::fuzz {

// What the user answers when asked, as the page would through the facade.
struct Decisions {
  bool confirmRegistration = false;
  enum class Batch { kNone, kAccept, kReject } batch = Batch::kNone;
};

// The PIN the receiver shows during a round.
inline constexpr std::string_view kPin = "123456";
// In a round's input, stands for the id of the session the round registered.
// As long as a session id (36 characters), so that replacing it keeps every
// Content-Length of the input right.
inline constexpr std::string_view kSessionMarker = "SESSION-OF-THE-ROUND-000000000000000";
static_assert(kSessionMarker.size() == 36);
// In a query parameter, "TRANSMISSION-OF-THE-ROUND-<n>" (n from 1 to 9)
// stands for the n-th transmission id the round's accepted batches handed
// out, so that an input can upload what it announced.
inline constexpr std::string_view kTransmissionMarker = "TRANSMISSION-OF-THE-ROUND-";

// Where the receiver keeps its vault and database for the whole run.
std::filesystem::path ReceiverHome();

class Round {
 public:
  explicit Round(Decisions decisions);
  ~Round();
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  // A session registered with the PIN before the input is served.
  const std::string& Session() const { return session_; }
  // `text` with every kSessionMarker replaced by Session().
  std::string WithSession(std::string_view text) const;

  // The route table behind a fresh request limiter, as the server runs it;
  // counts the requests it answers.
  const platform::http::Handler& Routes() const { return routes_; }
  std::size_t Handled() const { return *handled_; }

  registration::Handler& RegistrationHandler() { return *registrationHandler_; }
  registration::Service& Registrations() { return *registrations_; }
  transfer::Handler& TransferHandler() { return *transferHandler_; }
  transfer::Service& Transfers() { return *transfers_; }
  QuietContext& Context() { return *ctx_; }

 private:
  std::shared_ptr<QuietContext> ctx_;
  std::shared_ptr<registration::Service> registrations_;
  std::shared_ptr<registration::Handler> registrationHandler_;
  std::shared_ptr<transfer::Service> transfers_;
  std::shared_ptr<transfer::Handler> transferHandler_;
  platform::http::Handler routes_;
  std::shared_ptr<std::size_t> handled_ = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::vector<std::string>> transmissions_ = std::make_shared<std::vector<std::string>>();
  std::string session_;
};

}  // namespace nivra::fuzz
