#include "tools/nivra-send/tls_channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string_view>

namespace nivra::send {
namespace {

namespace asio = boost::asio;

// OpenSSL's socket BIO writes with write(), and SSL_sendfile with
// sendfile(): neither can say MSG_NOSIGNAL, and a receiver that hangs up
// must be a failed upload, not the end of the program. Nothing in this
// program wants the signal.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

bool TlsChannel::KernelOffersTls(int fd) {
#if defined(TCP_ULP) && !defined(OPENSSL_NO_KTLS)
  if (::setsockopt(fd, IPPROTO_TCP, TCP_ULP, "tls", sizeof "tls") == 0) return true;
  // Asked before (OpenSSL's socket BIO asks again, too): the socket says.
  char name[16] = {};
  socklen_t length = sizeof name - 1;
  return errno == EEXIST && ::getsockopt(fd, IPPROTO_TCP, TCP_ULP, name, &length) == 0 &&
         std::string_view(name) == "tls";
#else
  (void)fd;
  return false;
#endif
}

TlsChannel::TlsChannel(int fd, SSL_CTX* context, bool kernelOffload) {
  link_.fd = fd;
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) return;
  kernelOffered_ = kernelOffload && KernelOffersTls(fd);
  BIO* bio = nullptr;
  if (kernelOffered_) {
    IgnoreBrokenPipes();
    bio = BIO_new_socket(fd, BIO_NOCLOSE);
    SSL_set_options(ssl, SSL_OP_ENABLE_KTLS);
  } else {
    link_.gathered.resize(kGatherBytes);
    bio = platform::tlsbio::NewDescriptorBio(link_);
  }
  if (bio == nullptr) {
    SSL_free(ssl);
    return;
  }
  SSL_set_bio(ssl, bio, bio);
  // A write returns once some records are taken, so that the caller can
  // listen for an early answer between them; the buffers stay for the
  // connection instead of being freed and made again for every record.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  ssl_ = ssl;
}

TlsChannel::~TlsChannel() { SSL_free(ssl_); }

bool TlsChannel::KernelSends() const { return ssl_ != nullptr && BIO_get_ktls_send(SSL_get_wbio(ssl_)); }

bool TlsChannel::SendGathered() { return platform::tlsbio::SendGathered(link_); }

TlsChannel::Step TlsChannel::SendFailed() {
  failure_ = boost::system::error_code(link_.sendError, boost::system::system_category());
  return Step::kFailed;
}

// Whatever a call left gathered must leave before the peer can answer it
// (OpenSSL does not flush every flight of the handshake, and a read may
// have queued an alert): until then the channel waits to write, not to read.
TlsChannel::Step TlsChannel::StepOf(int rc) {
  const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
  if (error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ) {
    if (!SendGathered()) return SendFailed();
    if (link_.filled > 0 && error == SSL_ERROR_WANT_READ) return Step::kWantWrite;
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
  const Step step = StepOf(SSL_connect(ssl_));
  // The kernel took the socket but not this session's suite: the records
  // are OpenSSL's again, and are gathered as they are without the kernel.
  if (step == Step::kDone && kernelOffered_ && !KernelSends()) {
    link_.gathered.resize(kGatherBytes);
    if (BIO* gathering = platform::tlsbio::NewDescriptorBio(link_); gathering != nullptr) {
      SSL_set0_wbio(ssl_, gathering);
    }
  }
  return step;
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
  if (!SendGathered()) return SendFailed();
  return link_.filled == 0 ? Step::kDone : Step::kWantWrite;
}

TlsChannel::Step TlsChannel::SendFile(int fd, std::uint64_t offset, std::size_t length, std::size_t& sent) {
  sent = 0;
  ERR_clear_error();
  errno = 0;
  const ossl_ssize_t n = SSL_sendfile(ssl_, fd, static_cast<off_t>(offset), length, 0);
  if (n >= 0) {
    sent = static_cast<std::size_t>(n);
    return Step::kDone;
  }
  const int cause = errno;
  if (SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_WANT_WRITE) return Step::kWantWrite;
  // OpenSSL reports a failed sendfile without its cause; errno still has it.
  failure_ = cause != 0 ? boost::system::error_code(cause, boost::system::system_category())
                        : boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  return Step::kFailed;
}

TlsChannel::Step TlsChannel::Read(std::span<char> out, std::size_t& read) {
  read = 0;
  ERR_clear_error();
  errno = 0;
  return StepOf(SSL_read_ex(ssl_, out.data(), out.size(), &read));
}

}  // namespace nivra::send
