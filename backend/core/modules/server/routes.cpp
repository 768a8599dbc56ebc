/*
 * Checks a client's allowance and then passes the request to the handler for its path. The handler
 * that Wrap returns runs first: it decides whether the request is an exempt upload, charges any
 * other request to the identity from ClientIdentity, and calls Routes::Serve only if the limiter
 * agrees. Unknown paths are therefore charged before they get their 404.
 */
#include "backend/core/modules/server/routes.h"

namespace nivra::server {

namespace http = platform::http;

http::Response Routes::Serve(http::Request& request) {
  std::string_view path = request.Path();
  if (path == "/api/v1/ping") return registration_->HandlePing(request);
  if (path == "/api/v1/register") return registration_->HandleRegister(request);
  if (path == "/api/v1/prepare-upload") return transfer_->HandlePrepare(request);
  if (path == "/api/v1/upload") return transfer_->HandleUpload(request);
  if (path == "/api/v1/close-connection") return transfer_->HandleCloseConnection(request);
  return http::Response::Text(404, "404 page not found");
}

std::string RateLimitingWare::ClientIdentity(const http::Request& request) {
  std::string_view remote = request.RemoteAddress();
  // Cuts at the last colon, so "[fe80::1]:7000" gives "[fe80::1]". Without a colon rfind returns
  // npos and the whole text is kept.
  std::string identity(remote.substr(0, remote.rfind(':')));
  if (identity == "127.0.0.1") {
    if (auto real = request.Header("X-Real-Ip")) return *real;
  }
  return identity;
}

http::Handler RateLimitingWare::Wrap(std::shared_ptr<Routes> routes, std::shared_ptr<transfer::Service> transfers) {
  return [self = shared_from_this(), routes = std::move(routes), transfers = std::move(transfers)](http::Request& request) {
    bool exempt = request.Path() == "/api/v1/upload" &&
                  transfers->IsPendingUpload(request.Query("sessionId"), request.Query("transmissionId"),
                                             request.Query("fileId"));
    // An exempt upload short-circuits before Allow, so it takes nothing from the allowance.
    if (!exempt && !self->limiter_.Allow(ClientIdentity(request))) {
      return http::Response::Text(429, "Too many requests");
    }
    return routes->Serve(request);
  };
}

}  // namespace nivra::server
