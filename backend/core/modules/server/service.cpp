/*
 * Runs the receiving server's life cycle: a start draws a PIN, builds a TLS setup for the local
 * addresses, puts the routes behind the limiter and opens the listener; a stop closes it again.
 * Start and Stop hold the mutex exclusively throughout, pauses included, so IsRunning and
 * ListeningPort wait for a change to finish. The services, the nonce manager and the limiter live
 * as long as the object, while the TLS context, the transfer handler and the listener are made
 * anew for each start. Shutting down also ends the requests that wait for a user's decision.
 */
#include "backend/core/modules/server/service.h"

#include <boost/asio/ip/address.hpp>

#include <shared_mutex>
#include <thread>

#include "backend/base/devlog/log.h"
#include "backend/core/modules/registration/pin.h"
#include "backend/core/modules/server/routes.h"
#include "backend/platform/network/local_ips.h"
#include "backend/platform/tls/certificate.h"

namespace nivra::server {
namespace {

constexpr devlog::Logger log{"server"};

class service final : public Service {
 public:
  // Members are initialised in the order of their declaration, so limiter_ copies the clock out of
  // timing before timing itself is moved into timing_, the last member.
  service(std::shared_ptr<platform::AppContext> ctx, std::shared_ptr<registration::Service> registrationService,
          std::shared_ptr<registration::Handler> registrationHandler,
          std::shared_ptr<transfer::Service> transferService, std::shared_ptr<filestore::Service> fileService,
          std::int64_t defaultFolderID, std::shared_ptr<nonces::NonceManager> nonceManager, Timing timing)
      : nonceManager_(std::move(nonceManager)),
        limiter_(std::make_shared<RateLimitingWare>(timing.limiterClock)),
        ctx_(std::move(ctx)),
        registrationService_(std::move(registrationService)),
        registrationHandler_(std::move(registrationHandler)),
        transferService_(std::move(transferService)),
        fileService_(std::move(fileService)),
        defaultFolderID_(defaultFolderID),
        timing_(std::move(timing)) {}

  // Covers an owner that never called Stop: the listener is closed with no grace, but the waits
  // are still ended. After a Stop server_ is null and nothing happens.
  ~service() override {
    std::unique_lock lock(mu_);
    if (server_) server_->Shutdown(std::chrono::seconds(0), [this] { endWaits(); });
  }

  Status Start(int port) override {
    std::unique_lock lock(mu_);
    // Must stay ahead of the PIN step: a second start is refused without changing the PIN that
    // peers are already using.
    if (running_) {
      log.Warn("asked to start while running");
      return Fail(ErrStart);
    }
    // The port is narrowed to 16 bits further down, where 65536 would turn into 0 and 70000 into
    // 4464. Port 0 is allowed and lets the system choose.
    if (port < 0 || port > 65535) {
      log.Error("no such port: %d", port);
      return Fail(ErrStart);
    }
    auto pin = registration::DrawPIN();
    if (!pin) {
      log.Error("failed to draw a pin: %v", pin.error());
      return Fail(ErrStart);
    }
    // Set before the listener opens, so the first registration to arrive is already measured
    // against the new PIN.
    registrationService_->SetPINCode(*pin);

    auto addresses = network::GetLocalIPs();
    if (!addresses) {
      log.Error("failed to list local addresses: %v", addresses.error());
      return Fail(ErrStart);
    }
    std::vector<boost::asio::ip::address> ips;
    for (const std::string& text : *addresses) {
      boost::system::error_code ec;
      auto address = boost::asio::ip::make_address(text, ec);
      // An address that does not parse is left out; it does not fail the start.
      if (!ec) ips.push_back(address);
    }
    auto tlsConfig = tls::GenerateTLSConfig(*ctx_, "Nivra Desktop", {"Nivra"}, ips);
    // Both log their cause themselves.
    if (!tlsConfig) return Fail(ErrStart);
    auto tlsContext = tlsConfig->NewServerContext();
    if (!tlsContext) return Fail(ErrStart);

    // The handler is new at each start but shares the nonce manager and the transfer service, so
    // their state carries over a restart.
    auto transferHandler = transfer::NewHandler(nonceManager_, transferService_, fileService_, defaultFolderID_);
    auto routes = std::make_shared<Routes>(registrationHandler_, transferHandler);
    platform::http::Handler limited = limiter_->Wrap(routes, transferService_);

    port_ = port;
    auto started =
        platform::http::Server::Start(static_cast<std::uint16_t>(port), *tlsContext, limited, timing_.connections);
    if (!started) {
      log.Error("server failed to start: %v", started.error());
      return Fail(Error("server failed to start: " + started.error().Text()));
    }
    // Reached only once the listener is up. A start that failed earlier leaves running_ false and
    // server_ null, so it can simply be tried again.
    server_ = *started;
    running_ = true;
    log("receiving on port %d", server_->Port());
    std::this_thread::sleep_for(timing_.startPause);
    return Ok();
  }

  Status Stop(const std::shared_ptr<platform::AppContext>&) override {
    std::unique_lock lock(mu_);
    if (!running_) return Ok();
    // The callback runs while this method holds mu_, which is not recursive, so endWaits must not
    // lock it. A false result means that the grace ran out; the server is closed all the same and
    // the stop goes on.
    if (!server_->Shutdown(timing_.shutdownGrace, [this] { endWaits(); })) {
      log.Warn("server closed after the grace period");
    }
    running_ = false;
    server_.reset();
    log("stopped receiving");
    std::this_thread::sleep_for(timing_.stopPause);
    return Ok();
  }

  bool IsRunning() override {
    std::shared_lock lock(mu_);
    return running_;
  }

  // The registration service may have drawn a new PIN since the start.
  std::string GetPIN() override { return registrationService_->PINCode(); }

  // Asks the listener instead of returning the requested port, because after Start(0) only the
  // listener knows the real number.
  int ListeningPort() override {
    std::shared_lock lock(mu_);
    return running_ && server_ ? server_->Port() : 0;
  }

 private:
  // Requests that wait for the user would keep a stopping server's workers
  // for minutes; their peers are cut off by then, so the waits end now.
  void endWaits() {
    // Both kinds of wait have to end here: a pending registration and a pending announcement each
    // hold a request open until someone decides.
    registrationHandler_->RejectAllRegistrations();
    transferService_->EndAnnouncements();
  }

  std::shared_mutex mu_;
  std::shared_ptr<nonces::NonceManager> nonceManager_;
  // Kept across stops and starts: a restart gives no fresh allowance.
  std::shared_ptr<RateLimitingWare> limiter_;
  // Null before the first start and after each stop; set and cleared together with running_ under
  // mu_.
  std::shared_ptr<platform::http::Server> server_;
  bool running_ = false;
  int port_ = 0;
  std::shared_ptr<platform::AppContext> ctx_;
  std::shared_ptr<registration::Service> registrationService_;
  std::shared_ptr<registration::Handler> registrationHandler_;
  std::shared_ptr<transfer::Service> transferService_;
  std::shared_ptr<filestore::Service> fileService_;
  std::int64_t defaultFolderID_;
  Timing timing_;
};

}  // namespace

// The settings give their timeouts as whole seconds. The limits are fixed when a listener starts,
// since Start passes them on from timing_.
platform::http::Limits ConnectionLimits(const config::Config& settings) {
  platform::http::Limits limits;
  limits.maxConnections = static_cast<std::size_t>(settings.MaxConnections);
  limits.maxConnectionsPerAddress = static_cast<std::size_t>(settings.MaxConnectionsPerAddress);
  limits.handshakeTimeout = std::chrono::seconds(settings.HandshakeTimeoutSeconds);
  limits.headerTimeout = std::chrono::seconds(settings.HeaderTimeoutSeconds);
  limits.bodyTimeout = std::chrono::seconds(settings.BodyTimeoutSeconds);
  limits.keepAliveTimeout = std::chrono::seconds(settings.KeepAliveTimeoutSeconds);
  return limits;
}

// The implementing class is local to this source file, so callers can create it only here and see
// nothing but the Service interface.
std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx,
                                    std::shared_ptr<registration::Service> registrationService,
                                    std::shared_ptr<registration::Handler> registrationHandler,
                                    std::shared_ptr<transfer::Service> transferService,
                                    std::shared_ptr<filestore::Service> fileService, std::int64_t defaultFolderID,
                                    std::shared_ptr<nonces::NonceManager> nonceManager, Timing timing) {
  return std::make_shared<service>(std::move(ctx), std::move(registrationService), std::move(registrationHandler),
                                   std::move(transferService), std::move(fileService), defaultFolderID,
                                   std::move(nonceManager), std::move(timing));
}

}  // namespace nivra::server
