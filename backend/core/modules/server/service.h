// The nearby-sharing HTTPS server: a fresh PIN and certificate at every
// start, the five protocol routes behind a per-client request limiter.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "backend/base/error.h"
#include "backend/core/modules/config/config.h"
#include "backend/core/modules/filestore/service.h"
#include "backend/core/modules/registration/service.h"
#include "backend/core/modules/transfer/service.h"
#include "backend/platform/clock/clock.h"
#include "backend/platform/context/app_context.h"
#include "backend/platform/httpserver/server_limits.h"
#include "backend/platform/nonces/nonce_manager.h"

namespace nivra::server {

inline const Error ErrStart{"start error"};

struct Timing {
  // Held after a start and after a stop, so that the page never sees a
  // server half up or half down.
  std::chrono::steady_clock::duration startPause = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration stopPause = std::chrono::seconds(1);
  // How long a stop waits for requests in flight before closing them.
  std::chrono::steady_clock::duration shutdownGrace = std::chrono::seconds(3);
  std::shared_ptr<const platform::Clock> limiterClock = platform::SystemClock();
  // What peers may hold of the server (the facade takes them from the
  // settings file).
  platform::http::Limits connections;
};

// The settings file's connection limits as the server takes them.
platform::http::Limits ConnectionLimits(const config::Config& settings);

class Service {
 public:
  virtual ~Service() = default;
  virtual Status Start(int port) = 0;
  // Always succeeds; stopping a stopped server does nothing.
  virtual Status Stop(const std::shared_ptr<platform::AppContext>& ctx) = 0;
  virtual bool IsRunning() = 0;
  virtual std::string GetPIN() = 0;
  // The port actually listened on (the one asked for, or the one the system
  // chose for 0); 0 while stopped.
  virtual int ListeningPort() = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx,
                                    std::shared_ptr<registration::Service> registrationService,
                                    std::shared_ptr<registration::Handler> registrationHandler,
                                    std::shared_ptr<transfer::Service> transferService,
                                    std::shared_ptr<filestore::Service> fileService, std::int64_t defaultFolderID,
                                    std::shared_ptr<nonces::NonceManager> nonceManager, Timing timing = {});

}  // namespace nivra::server
