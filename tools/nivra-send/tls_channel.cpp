#include "tools/nivra-send/tls_channel.h"

#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "backend/base/hex.h"

namespace nivra::send {
namespace {

namespace asio = boost::asio;

TlsChannel::Link& LinkOf(BIO* bio) { return *static_cast<TlsChannel::Link*>(BIO_get_data(bio)); }

// Where a session keeps its channel's link, for the key log.
int LinkIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL's key log, in NSS's format ("LABEL <client random> <secret>",
// in hex): only the client's first application traffic secret is kept, in
// the session's own link, and nothing is written anywhere.
void KeepSecret(const SSL* ssl, const char* line) {
  auto* link = static_cast<TlsChannel::Link*>(SSL_get_ex_data(ssl, LinkIndex()));
  constexpr std::string_view kLabel = "CLIENT_TRAFFIC_SECRET_0 ";
  const std::string_view text(line);
  if (link == nullptr || !text.starts_with(kLabel)) return;
  const std::size_t space = text.find(' ', kLabel.size());
  if (space == std::string_view::npos) return;
  const std::string_view hex = text.substr(space + 1);
  if (hex.size() % 2 != 0 || hex.size() / 2 > link->secret.size()) return;
  for (std::size_t i = 0; i < hex.size() / 2; ++i) {
    const int high = HexDigitValue(hex[2 * i]), low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      OPENSSL_cleanse(link->secret.data(), link->secret.size());
      link->secretLength = 0;
      return;
    }
    link->secret[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  link->secretLength = hex.size() / 2;
}

// Sends as much of what is gathered as the socket takes now. False when the
// connection failed. What the socket did not take stays where it is, and
// the buffer is used from its start again only once all of it has left:
// moving the rest to the front after each short send copied a good share
// of every upload once more.
bool SendGathered(TlsChannel::Link& link) {
  while (link.sentUpTo < link.filled) {
    const ssize_t n = ::send(link.fd, link.gathered.data() + link.sentUpTo, link.filled - link.sentUpTo,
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
  if (link.sentUpTo == link.filled) link.filled = link.sentUpTo = 0;
  return true;
}

// OpenSSL hands over one record per call; it goes into the buffer, which is
// sent only once the next record would not fit.
int GatherWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  TlsChannel::Link& link = LinkOf(bio);
  if (link.dropWrites) return size;
  const auto length = static_cast<std::size_t>(size);
  if (link.filled + length > link.gathered.size()) {
    if (!SendGathered(link)) return -1;
    if (length > link.gathered.size()) return -1;
    if (link.filled + length > link.gathered.size()) {
      BIO_set_retry_write(bio);
      return -1;
    }
  }
  std::memcpy(link.gathered.data() + link.filled, data, length);
  link.filled += length;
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
  if (link.filled == 0) return 1;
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

void TlsChannel::PrepareContext(SSL_CTX* context) { SSL_CTX_set_keylog_callback(context, KeepSecret); }

TlsChannel::TlsChannel(int fd, SSL_CTX* context, std::uint64_t recordsPerKey) : recordsPerKey_(recordsPerKey) {
  link_.fd = fd;
  link_.gathered.resize(kGatherBytes);
  SSL* ssl = SSL_new(context);
  BIO* bio = GatherMethod() != nullptr ? BIO_new(GatherMethod()) : nullptr;
  if (ssl == nullptr || bio == nullptr || LinkIndex() < 0 || SSL_set_ex_data(ssl, LinkIndex(), &link_) != 1) {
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

TlsChannel::~TlsChannel() {
  SSL_free(ssl_);
  OPENSSL_cleanse(link_.secret.data(), link_.secret.size());
}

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
    if (!SendGathered(link_)) {
      return SendFailed();
    }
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
  if (step == Step::kDone) StartSealing();
  return step;
}

void TlsChannel::StartSealing() {
  if (SSL_version(ssl_) == TLS1_3_VERSION && link_.secretLength > 0) {
    const SSL_CIPHER* suite = SSL_get_current_cipher(ssl_);
    if (suite != nullptr) {
      sealer_ = RecordSealer::ForSuite(SSL_CIPHER_get_protocol_id(suite),
                                       std::span(link_.secret.data(), link_.secretLength), recordsPerKey_);
    }
  }
  OPENSSL_cleanse(link_.secret.data(), link_.secret.size());
  link_.secretLength = 0;
  link_.dropWrites = sealer_ != nullptr;
}

TlsChannel::Step TlsChannel::SealSome(std::span<const char> data, std::size_t& taken) {
  while (taken < data.size()) {
    const std::size_t size = std::min(data.size() - taken, RecordSealer::kMaxPlaintext);
    if (link_.filled + RecordSealer::RoomFor(size) > link_.gathered.size()) {
      if (!SendGathered(link_)) {
        return SendFailed();
      }
      if (link_.filled + RecordSealer::RoomFor(size) > link_.gathered.size()) {
        return taken > 0 ? Step::kDone : Step::kWantWrite;
      }
    }
    const std::size_t written = sealer_->Seal(data.subspan(taken, size),
                                              std::span(link_.gathered).subspan(link_.filled));
    if (written == 0) {
      failure_ = boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
      return Step::kFailed;
    }
    link_.filled += written;
    taken += size;
  }
  return Step::kDone;
}

TlsChannel::Step TlsChannel::Write(std::span<const char> data, std::size_t& taken) {
  taken = 0;
  if (sealer_) return SealSome(data, taken);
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
    return SendFailed();
  }
  return link_.filled == 0 ? Step::kDone : Step::kWantWrite;
}

TlsChannel::Step TlsChannel::Read(std::span<char> out, std::size_t& read) {
  read = 0;
  ERR_clear_error();
  errno = 0;
  return StepOf(SSL_read_ex(ssl_, out.data(), out.size(), &read));
}

}  // namespace nivra::send
