// A plain HTTPS/1.1 client for tests: one keep-alive connection to
// 127.0.0.1 (from any loopback address), reopened when the server closes it.
// It trusts any certificate and reports the one it saw, so tests can compare
// fingerprints themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "backend/base/error.h"

namespace nivra::testsupport {

struct HttpResponse {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

class HttpsClient {
 public:
  explicit HttpsClient(std::uint16_t port, int minTlsVersion = 0);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  Result<HttpResponse> Send(const std::string& method, const std::string& target, const std::string& body = "",
                            const std::map<std::string, std::string>& headers = {});

  // SHA-256 of the server certificate's DER form, from the last handshake.
  std::string PeerFingerprint() const;
  // Forces a new connection for the next request.
  void Disconnect();
  // Connects from this loopback address (127.0.0.2 and up stand for other
  // peers) from the next connection on.
  void SetSourceAddress(const std::string& address);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nivra::testsupport
