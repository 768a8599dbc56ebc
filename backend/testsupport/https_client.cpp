#include "backend/testsupport/https_client.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <limits>

#include "backend/base/hex.h"

namespace nivra::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

struct HttpsClient::Impl {
  std::uint16_t port;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::unique_ptr<asio::ssl::stream<tcp::socket>> stream;
  beast::flat_buffer buffer;
  std::string fingerprint;
  std::string source;

  Status Connect() {
    stream = std::make_unique<asio::ssl::stream<tcp::socket>>(io, tls);
    // Bytes left from the old connection would be parsed as the start of the next response.
    buffer.clear();
    boost::system::error_code ec;
    // bind needs an open socket, and connect then uses that same one; port 0 lets the system
    // choose.
    if (!source.empty()) {
      auto from = asio::ip::make_address(source, ec);
      if (!ec) stream->next_layer().open(tcp::v4(), ec);
      if (!ec) stream->next_layer().bind(tcp::endpoint(from, 0), ec);
    }
    if (!ec) stream->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) stream->handshake(asio::ssl::stream_base::client, ec);
    if (ec) {
      stream.reset();
      return Fail(Error("connect: " + ec.message()));
    }
    X509* certificate = SSL_get1_peer_certificate(stream->native_handle());
    if (certificate != nullptr) {
      unsigned char* der = nullptr;
      int length = i2d_X509(certificate, &der);
      std::uint8_t digest[32];
      EVP_Digest(der, static_cast<std::size_t>(length), digest, nullptr, EVP_sha256(), nullptr);
      fingerprint = HexLower(digest);
      OPENSSL_free(der);
      X509_free(certificate);
    }
    return Ok();
  }
};

HttpsClient::HttpsClient(std::uint16_t port, int minTlsVersion) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->tls.set_verify_mode(asio::ssl::verify_none);
  // Both bounds are set, so exactly this version is offered; level 0 lets OpenSSL accept the
  // weaker algorithms of old versions. Zero keeps the defaults.
  if (minTlsVersion != 0) {
    SSL_CTX_set_min_proto_version(impl_->tls.native_handle(), minTlsVersion);
    SSL_CTX_set_max_proto_version(impl_->tls.native_handle(), minTlsVersion);
    SSL_CTX_set_security_level(impl_->tls.native_handle(), 0);
  }
}

HttpsClient::~HttpsClient() = default;

std::string HttpsClient::PeerFingerprint() const { return impl_->fingerprint; }

void HttpsClient::Disconnect() { impl_->stream.reset(); }

void HttpsClient::SetSourceAddress(const std::string& address) {
  impl_->source = address;
  impl_->stream.reset();
}

Result<HttpResponse> HttpsClient::Send(const std::string& method, const std::string& target, const std::string& body,
                                       const std::map<std::string, std::string>& headers) {
  // Only a failed write or read is tried again, once and on a new connection; a failed Connect
  // returns at once. The server may thus see the same request twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!impl_->stream) {
      if (auto connected = impl_->Connect(); !connected) return Fail(connected.error());
    }
    bhttp::request<bhttp::string_body> request{bhttp::string_to_verb(method), target, 11};
    if (request.method() == bhttp::verb::unknown) request.method_string(method);
    request.set(bhttp::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    // Sets the length and drops any chunked coding, so chunked(true) must come after it.
    request.prepare_payload();
    // A test may ask for the body in chunks instead of with a length.
    if (auto it = headers.find("Transfer-Encoding"); it != headers.end() && it->second == "chunked") {
      request.chunked(true);
    }
    boost::system::error_code ec;
    bhttp::write(*impl_->stream, request, ec);
    bhttp::response_parser<bhttp::string_body> parser;
    // Lifts Beast's default limit, which would fail a large download.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (!ec) bhttp::read(*impl_->stream, impl_->buffer, parser, ec);
    if (ec) {
      // A kept connection the server has closed meanwhile: try once afresh.
      impl_->stream.reset();
      if (attempt == 0) continue;
      return Fail(Error("request: " + ec.message()));
    }
    HttpResponse response;
    response.status = parser.get().result_int();
    response.body = parser.get().body();
    for (const auto& field : parser.get()) {
      std::string name(field.name_string());
      // Lower-case names let a test look up "content-type" however the server wrote it; of
      // repeated fields the last value stays. The cast keeps tolower defined for bytes above 127.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      response.headers[name] = std::string(field.value());
    }
    if (!parser.get().keep_alive()) impl_->stream.reset();
    return response;
  }
  return Fail(Error("request failed"));
}

}  // namespace nivra::testsupport
