/*
 * Moves one TLS connection through resumable steps on the event loop: handshake, header reading,
 * then handover to the host. A step that cannot go on calls Await with the step to resume, and one
 * timer, rearmed for each stage, closes the connection when it expires. Serve then uses the same
 * TLS state, buffer and parser on a worker while the descriptor is out of the loop, and
 * WaitForRequest puts it back for the next round.
 */
#include "backend/platform/httpserver/connection.h"

#include <unistd.h>

#include <boost/beast/http/write.hpp>

#include <sstream>

namespace nivra::platform::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Attach needs the family to register the descriptor again. An IPv4 peer on a dual-stack socket
// has a mapped local address, so is_v4 is false and v6 is right.
tcp ProtocolOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  return !ec && local.address().is_v4() ? tcp::v4() : tcp::v6();
}

}  // namespace

Connection::Connection(ConnectionHost& host, std::uint64_t id, tcp::socket socket, std::string remote, SSL_CTX* tls)
    : host_(host),
      id_(id),
      socket_(std::move(socket)),
      protocol_(ProtocolOf(socket_)),
      fd_(socket_.native_handle()),
      remote_(std::move(remote)),
      context_(tls),
      deadline_(socket_.get_executor()) {}

Connection::~Connection() {
  host_.Forget(id_);
  if (detached_) ::close(fd_);
}

void Connection::Begin() {
  Arm(host_.ConnectionLimits().handshakeTimeout);
  // OpenSSL's connection state and its handshake and record buffers (some
  // 40 KB) are made at the first step: not before the peer has sent
  // something.
  Await(tcp::socket::wait_read, &Connection::Handshake);
}

void Connection::Handshake() {
  if (!tls_) {
    tls_.emplace(socket_.native_handle(), context_);
    if (!tls_->Valid()) return Close();
  }
  switch (tls_->Accept()) {
    case TlsSocket::Step::kDone:
      return WaitForRequest();
    case TlsSocket::Step::kWantRead:
      return Await(tcp::socket::wait_read, &Connection::Handshake);
    case TlsSocket::Step::kWantWrite:
      return Await(tcp::socket::wait_write, &Connection::Handshake);
    default:
      return Close();
  }
}

void Connection::WaitForRequest() {
  if (host_.Closing() || !Attach()) return Close();
  ResetParser(parser_);
  started_ = false;
  readable_ = false;
  // An idle connection keeps no buffer.
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
  Arm(host_.ConnectionLimits().keepAliveTimeout);
  ReadHeader();
}

void Connection::ReadHeader() {
  for (;;) {
    if (buffer_.size() > 0) {
      if (!started_) {
        started_ = true;
        // Set at the first byte and not renewed by later ones, so a peer that trickles its headers
        // still has to finish within this limit.
        Arm(host_.ConnectionLimits().headerTimeout);
      }
      boost::system::error_code ec;
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (parser_->is_header_done()) {
        Disarm();
        Detach();
        return host_.Dispatch(shared_from_this());
      }
      if (ec && ec != bhttp::error::need_more) return Close();
    }
    // Memory for a read only once there is something to read.
    if (buffer_.size() == 0 && SSL_has_pending(tls_->Native()) == 0 && !readable_) {
      // Reached only when OpenSSL holds nothing either: bytes it has already taken off the socket
      // would not wake this wait.
      return Await(tcp::socket::wait_read, &Connection::ReadHeader);
    }
    readable_ = false;
    std::size_t n = 0;
    auto space = buffer_.prepare(kReadSize);
    switch (tls_->ReadSome({static_cast<char*>(space.data()), space.size()}, n)) {
      case TlsSocket::Step::kDone:
        buffer_.commit(n);
        break;
      case TlsSocket::Step::kWantRead:
        return Await(tcp::socket::wait_read, &Connection::ReadHeader);
      case TlsSocket::Step::kWantWrite:
        return Await(tcp::socket::wait_write, &Connection::ReadHeader);
      default:
        return Close();
    }
  }
}

void Connection::Await(asio::socket_base::wait_type type, Step next) {
  socket_.async_wait(type, [self = shared_from_this(), type, next](const boost::system::error_code& ec) {
    if (ec || self->host_.Closing() || !self->socket_.is_open()) return self->Close();
    if (type == tcp::socket::wait_read) self->readable_ = true;
    ((*self).*next)();
  });
}

void Connection::Arm(std::chrono::milliseconds limit) {
  // An expiry already queued cannot be cancelled. Armed as 1 and rearmed as 2, the first handler
  // arrives without an error, finds 1 is not 2 and does nothing.
  const std::uint64_t arming = ++armed_;
  deadline_.expires_after(limit);
  deadline_.async_wait([self = shared_from_this(), arming](const boost::system::error_code& ec) {
    if (!ec && arming == self->armed_) self->Close();
  });
}

void Connection::Disarm() {
  ++armed_;
  deadline_.cancel();
}

void Connection::Detach() {
  boost::system::error_code ec;
  // Ends pending waits and gives up ownership without closing; fd_ keeps the descriptor for
  // Attach, Close or the destructor.
  socket_.release(ec);
  detached_ = !ec;
}

bool Connection::Attach() {
  // A connection evicted before its posted WaitForRequest ran has fd_ at -1 and fails here.
  if (!detached_) return fd_ >= 0;
  boost::system::error_code ec;
  socket_.assign(protocol_, fd_, ec);
  // detached_ stays true, so the caller's Close still closes the descriptor.
  if (ec) return false;
  detached_ = false;
  return true;
}

void Connection::Close() {
  Disarm();
  if (detached_) {
    ::close(fd_);
    detached_ = false;
  } else {
    boost::system::error_code ec;
    socket_.close(ec);
  }
  // With detached_ cleared too, a repeated Close cannot close a number the system has since
  // reused.
  fd_ = -1;
}

void Connection::Refuse(Response response) {
  std::ostringstream text;
  text << AnswerMessage(std::move(response), false);
  const std::string bytes = text.str();
  (void)tls_->WriteAll(bytes);
  Close();
}

bool Connection::Serve() {
  tls_->SetWorking(true);
  bool keep = AnswerRequest(*tls_, buffer_, *parser_, remote_, host_.RequestHandler(), [this] { return host_.Closing(); });
  tls_->SetWorking(false);
  return keep;
}

}  // namespace nivra::platform::http
