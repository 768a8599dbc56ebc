// The HTTPS server's certificate: a fresh self-signed RSA certificate for the
// machine's current IPv4 addresses at every server start, and the TLS
// settings built from it.
//
// The certificate is public: it is written to "nivra.crt" in the certificate
// directory so that the user can compare its fingerprint with the one the
// peer sees. The private key is not: it stays in memory, inside the returned
// settings and the TLS contexts made from them, and is never written to disk
// or logged.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include "backend/base/error.h"
#include "backend/platform/context/app_context.h"

namespace nivra::tls {

// Whatever step failed; the cause goes to the "tls" log only.
inline const Error ErrGenerateTLSConfig{"failed to generate tls config"};
inline const Error ErrServerContext{"failed to create tls context"};

inline constexpr std::string_view kCertificateFileName = "nivra.crt";
inline constexpr std::string_view kCertificateHashEvent = "certificate-hash";

// Documents/NivraCerts under `home`; "certs" under the working directory when
// there is no home directory.
std::filesystem::path GetCertificateDirectory(const std::optional<std::filesystem::path>& home);
// The same for the current user's home directory.
std::filesystem::path GetCertificateDirectory();

// SHA-256 over the certificate's DER encoding, as 64 lower-case hexadecimal
// digits: what the server announces and a peer must see.
Result<std::string> CertificateFingerprint(const X509* certificate);

// One certificate with its private key. Copies share both.
class TLSConfig {
 public:
  TLSConfig(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key, std::string fingerprint);

  const std::string& Fingerprint() const { return fingerprint_; }
  const X509* Certificate() const { return certificate_.get(); }
  // The certificate as one PEM block, as in "nivra.crt".
  std::string CertificatePEM() const;

  // A server context presenting this certificate, TLS 1.2 at the least and
  // TLS 1.2 only with ECDHE and AEAD suites, TLS 1.3 at OpenSSL's defaults,
  // no client certificate requested.
  Result<std::shared_ptr<boost::asio::ssl::context>> NewServerContext() const;

 private:
  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
  std::string fingerprint_;
};

// Generates the key and certificate (subject `commonName` with one
// organisation entry per element of `organisations`, subject alternative
// names exactly `ips` in their order, valid 365 days from now), writes
// "nivra.crt" into the certificate directory (made with mode 0700 if missing;
// the file with mode 0600), reads it back and emits "certificate-hash" with
// the fingerprint. On failure nothing is emitted and files already written
// stay.
Result<TLSConfig> GenerateTLSConfig(platform::AppContext& ctx, std::string_view commonName,
                                    const std::vector<std::string>& organisations,
                                    const std::vector<boost::asio::ip::address>& ips);

}  // namespace nivra::tls
