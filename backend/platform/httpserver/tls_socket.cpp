#include "backend/platform/httpserver/tls_socket.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace nivra::platform::http {
namespace {

namespace asio = boost::asio;

// The connection's descriptor as a BIO for OpenSSL. Sends carry MSG_NOSIGNAL:
// a peer that went away is an error for this connection, not a signal that
// ends the program. A call that would block (on the event loop), or whose
// socket timeout ran out (on a worker), is a retry for OpenSSL.
TlsSocket::Link& LinkOf(BIO* bio) { return *static_cast<TlsSocket::Link*>(BIO_get_data(bio)); }

int Flags(const TlsSocket::Link& link) { return link.blocking ? 0 : MSG_DONTWAIT; }

int SocketBioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const TlsSocket::Link& link = LinkOf(bio);
  for (;;) {
    ssize_t n = ::send(link.fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | Flags(link));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

// Waits for the socket to be readable until the link's read deadline; false,
// with errno ETIMEDOUT, once it has come.
bool ReadableBeforeDeadline(const TlsSocket::Link& link) {
  if (!link.blocking || !link.readDeadline) return true;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*link.readDeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{link.fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read itself says what is wrong
  }
  errno = ETIMEDOUT;
  return false;
}

int SocketBioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const TlsSocket::Link& link = LinkOf(bio);
  if (!ReadableBeforeDeadline(link)) return -1;
  for (;;) {
    ssize_t n = ::recv(link.fd, data, static_cast<std::size_t>(size), Flags(link));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long SocketBioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nivra connection");
    if (made != nullptr) {
      BIO_meth_set_write(made, SocketBioWrite);
      BIO_meth_set_read(made, SocketBioRead);
      BIO_meth_set_ctrl(made, SocketBioCtrl);
    }
    return made;
  }();
  return method;
}

}  // namespace

TlsSocket::TlsSocket(int fd, SSL_CTX* context) : link_{fd, false, std::nullopt} {
  SSL* ssl = SSL_new(context);
  BIO* bio = SocketBioMethod() != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
  if (ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl);
    return;
  }
  BIO_set_data(bio, &link_);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  ssl_ = ssl;
  SetWorking(false);
}

TlsSocket::~TlsSocket() { SSL_free(ssl_); }

void TlsSocket::SetWorking(bool working) {
  link_.blocking = working;
  link_.readDeadline.reset();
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
