#include "backend/platform/httpserver/tls_socket.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace nivra::platform::http {

namespace asio = boost::asio;

TlsSocket::TlsSocket(int fd, SSL_CTX* context) {
  link_.fd = fd;
  SSL* ssl = SSL_new(context);
  BIO* bio = tlsbio::NewDescriptorBio(link_);
  if (ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl);
    return;
  }
  SSL_set_bio(ssl, bio, bio);
  ssl_ = ssl;
  SetWorking(false);
}

TlsSocket::~TlsSocket() { SSL_free(ssl_); }

void TlsSocket::SetWorking(bool working) {
  link_.blocking = working;
  if (working) {
    // The event loop's waits leave the descriptor non-blocking; its own
    // reads and writes pass MSG_DONTWAIT and need no flag of the socket.
    int nonBlocking = 0;
    ::ioctl(link_.fd, FIONBIO, &nonBlocking);
    // Keep the record buffers for the request (an upload would otherwise
    // free and allocate them for every record) and read ahead whatever has
    // arrived, up to four records per system call.
    SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    SSL_set_default_read_buffer_len(ssl_, 4 * SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD);
    SSL_set_read_ahead(ssl_, 1);
  } else {
    // One record at a time: nothing waits unseen in OpenSSL's buffer while
    // the event loop waits for the socket, and the buffers go back once a
    // record is read.
    SSL_set_read_ahead(ssl_, 0);
    SSL_set_default_read_buffer_len(ssl_, 0);
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  }
}

TlsSocket::Step TlsSocket::StepOf(int rc) const {
  switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ:
      return Step::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Step::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Step::kEnd;
    default:
      return Step::kFailed;
  }
}

TlsSocket::Step TlsSocket::Accept() {
  ERR_clear_error();
  int rc = SSL_accept(ssl_);
  return rc == 1 ? Step::kDone : StepOf(rc);
}

TlsSocket::Step TlsSocket::ReadSome(std::span<char> out, std::size_t& read) {
  read = 0;
  ERR_clear_error();
  int rc = SSL_read_ex(ssl_, out.data(), out.size(), &read);
  return rc == 1 ? Step::kDone : StepOf(rc);
}

TlsSocket::Step TlsSocket::WriteAll(std::span<const char> data) {
  ERR_clear_error();
  std::size_t written = 0;
  int rc = SSL_write_ex(ssl_, data.data(), data.size(), &written);
  return rc == 1 ? Step::kDone : StepOf(rc);
}

std::size_t TlsSocket::ReadBlocking(asio::mutable_buffer out, boost::system::error_code& ec) {
  ec = {};
  if (out.size() == 0) return 0;
  ERR_clear_error();
  errno = 0;
  std::size_t n = 0;
  if (int rc = SSL_read_ex(ssl_, out.data(), out.size(), &n); rc != 1) ec = Failure(rc);
  return n;
}

std::size_t TlsSocket::WriteBlocking(std::span<const char> data, boost::system::error_code& ec) {
  ec = {};
  if (data.empty()) return 0;
  ERR_clear_error();
  errno = 0;
  std::size_t n = 0;
  if (int rc = SSL_write_ex(ssl_, data.data(), data.size(), &n); rc != 1) ec = Failure(rc);
  return n;
}

boost::system::error_code TlsSocket::Failure(int rc) const {
  switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_ZERO_RETURN:
      return asio::error::eof;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // Only a socket timeout makes a blocking call retry.
      return asio::error::timed_out;
    case SSL_ERROR_SYSCALL:
      // A connection that ended without TLS's closing message.
      return errno != 0 ? boost::system::error_code(errno, boost::system::system_category())
                        : boost::system::error_code(asio::ssl::error::stream_truncated);
    default:
      return boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  }
}

void TlsSocket::LingeringClose() {
  const int fd = link_.fd;
  ::shutdown(fd, SHUT_WR);
  timeval wait{0, 200'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::vector<char> scratch(64 * 1024);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::recv(fd, scratch.data(), scratch.size(), 0) <= 0) break;
  }
}

}  // namespace nivra::platform::http
