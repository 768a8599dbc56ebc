#include "tools/nivra-send/tls_channel.h"

#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cerrno>
#include <cstring>

namespace nivra::send {
namespace {

namespace asio = boost::asio;

TlsChannel::Link& LinkOf(BIO* bio) { return *static_cast<TlsChannel::Link*>(BIO_get_data(bio)); }

// Sends as much of what is gathered as the socket takes now. False when the
// connection failed; what is left stays at the front of the buffer.
bool SendGathered(TlsChannel::Link& link) {
  while (link.sentUpTo < link.gathered.size()) {
    const ssize_t n = ::send(link.fd, link.gathered.data() + link.sentUpTo, link.gathered.size() - link.sentUpTo,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      link.sentUpTo += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    link.sendError = n < 0 ? errno : EPIPE;
    return false;
  }
  if (link.sentUpTo == link.gathered.size()) {
    link.gathered.clear();
  } else if (link.sentUpTo > 0) {
    const std::size_t left = link.gathered.size() - link.sentUpTo;
    std::memmove(link.gathered.data(), link.gathered.data() + link.sentUpTo, left);
    link.gathered.resize(left);
  }
  link.sentUpTo = 0;
  return true;
}

// OpenSSL hands over one record per call; it goes into the buffer, which is
// sent only once the next record would not fit.
int GatherWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  TlsChannel::Link& link = LinkOf(bio);
  const auto length = static_cast<std::size_t>(size);
  if (link.gathered.size() + length > TlsChannel::kGatherBytes) {
    if (!SendGathered(link)) return -1;
    if (link.gathered.size() + length > TlsChannel::kGatherBytes && !link.gathered.empty()) {
      BIO_set_retry_write(bio);
      return -1;
    }
  }
  link.gathered.insert(link.gathered.end(), data, data + length);
  return size;
}

int SocketRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const TlsChannel::Link& link = LinkOf(bio);
  for (;;) {
    const ssize_t n = ::recv(link.fd, data, static_cast<std::size_t>(size), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long GatherCtrl(BIO* bio, int command, long, void*) {
  if (command != BIO_CTRL_FLUSH) return 0;
  BIO_clear_retry_flags(bio);
  TlsChannel::Link& link = LinkOf(bio);
  if (!SendGathered(link)) return -1;
  if (link.gathered.empty()) return 1;
  BIO_set_retry_write(bio);
  return -1;
}

BIO_METHOD* GatherMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nivra-send connection");
    if (made != nullptr) {
      BIO_meth_set_write(made, GatherWrite);
      BIO_meth_set_read(made, SocketRead);
      BIO_meth_set_ctrl(made, GatherCtrl);
    }
    return made;
  }();
  return method;
}

}  // namespace

TlsChannel::TlsChannel(int fd, SSL_CTX* context) {
  link_.fd = fd;
  link_.gathered.reserve(kGatherBytes);
  SSL* ssl = SSL_new(context);
  BIO* bio = GatherMethod() != nullptr ? BIO_new(GatherMethod()) : nullptr;
  if (ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl);
    return;
  }
  BIO_set_data(bio, &link_);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  // A write returns once some records are taken, so that the caller can
  // listen for an early answer between them; the buffers stay for the
  // connection instead of being freed and made again for every record.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  ssl_ = ssl;
}

TlsChannel::~TlsChannel() { SSL_free(ssl_); }

// Whatever a call left gathered must leave before the peer can answer it
// (OpenSSL does not flush every flight of the handshake, and a read may
// have queued an alert): until then the channel waits to write, not to read.
TlsChannel::Step TlsChannel::StepOf(int rc) {
  const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
  if (error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ) {
    if (!SendGathered(link_)) {
      failure_ = boost::system::error_code(link_.sendError, boost::system::system_category());
      return Step::kFailed;
    }
    if (!link_.gathered.empty() && error == SSL_ERROR_WANT_READ) return Step::kWantWrite;
    return error == SSL_ERROR_NONE ? Step::kDone : Step::kWantRead;
  }
  switch (error) {
    case SSL_ERROR_WANT_WRITE:
      return Step::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      failure_ = asio::error::eof;
      return Step::kEnd;
    case SSL_ERROR_SYSCALL: {
      const int cause = link_.sendError != 0 ? link_.sendError : errno;
      // A connection that ended without TLS's closing message.
      failure_ = cause != 0 ? boost::system::error_code(cause, boost::system::system_category())
                            : boost::system::error_code(asio::ssl::error::stream_truncated);
      return Step::kFailed;
    }
    default:
      failure_ = boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
      return Step::kFailed;
  }
}

TlsChannel::Step TlsChannel::Connect() {
  ERR_clear_error();
  errno = 0;
  return StepOf(SSL_connect(ssl_));
}

TlsChannel::Step TlsChannel::Write(std::span<const char> data, std::size_t& taken) {
  taken = 0;
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_write_ex(ssl_, data.data(), data.size(), &taken);
  if (rc != 1) return StepOf(rc);
  // Taken records wait in the buffer: sending them is Flush's job, or the
  // next record's once the buffer is full.
  return Step::kDone;
}

TlsChannel::Step TlsChannel::Flush() {
  if (!SendGathered(link_)) {
    failure_ = boost::system::error_code(link_.sendError, boost::system::system_category());
    return Step::kFailed;
  }
  return link_.gathered.empty() ? Step::kDone : Step::kWantWrite;
}

TlsChannel::Step TlsChannel::Read(std::span<char> out, std::size_t& read) {
  read = 0;
  ERR_clear_error();
  errno = 0;
  return StepOf(SSL_read_ex(ssl_, out.data(), out.size(), &read));
}

}  // namespace nivra::send
