// The route table and the request limiter in front of it.
#pragma once

#include <memory>

#include "backend/core/modules/registration/service.h"
#include "backend/core/modules/transfer/service.h"
#include "backend/platform/httpserver/https_server.h"
#include "backend/platform/ratelimit/rate_limiter.h"

namespace nivra::server {

// Exact paths only; the handlers check methods themselves.
class Routes {
 public:
  Routes(std::shared_ptr<registration::Handler> registration, std::shared_ptr<transfer::Handler> transfer)
      : registration_(std::move(registration)), transfer_(std::move(transfer)) {}

  platform::http::Response Serve(platform::http::Request& request);

 private:
  std::shared_ptr<registration::Handler> registration_;
  std::shared_ptr<transfer::Handler> transfer_;
};

// Every request counts against its client's allowance, whatever its path,
// except an upload for a file an accepted batch still waits for: a full
// batch must never be throttled by its own uploads.
class RateLimitingWare : public std::enable_shared_from_this<RateLimitingWare> {
 public:
  explicit RateLimitingWare(std::shared_ptr<const platform::Clock> clock)
      : limiter_(platform::RateLimitSettings{}, std::move(clock)) {}

  // The returned handler keeps the limiter alive: connections may outlive
  // the service that started them.
  platform::http::Handler Wrap(std::shared_ptr<Routes> routes, std::shared_ptr<transfer::Service> transfers);

  // The client a request is counted against: its address, or for a request
  // from 127.0.0.1 the X-Real-Ip header that a local proxy set.
  static std::string ClientIdentity(const platform::http::Request& request);

 private:
  platform::ClientRateLimiter limiter_;
};

}  // namespace nivra::server
