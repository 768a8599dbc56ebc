// One TLS connection of a Server. It lives on the server's event loop while
// it waits (for its handshake, for its request's headers, idle between
// requests), each wait with its deadline and costing no thread; a request
// whose headers are in is handed to the server, which runs it on a worker
// (Serve), and a connection kept alive comes back to the event loop for its
// next request with the bytes it already holds.
//
// Ownership: shared, by whatever holds the connection at the moment (a
// pending wait on the event loop, the server's queue, a worker). The last
// owner's release tells the host (Forget) before the socket closes, so that
// the host never touches a descriptor the system may have handed on.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backend/platform/httpserver/https_server.h"
#include "backend/platform/httpserver/request_io.h"
#include "backend/platform/httpserver/server_limits.h"
#include "backend/platform/httpserver/tls_socket.h"

namespace nivra::platform::http {

class Connection;

// What a connection asks of the server around it.
class ConnectionHost {
 public:
  virtual const Limits& ConnectionLimits() const = 0;
  virtual const Handler& RequestHandler() const = 0;
  // Whether the server is closing: waits end, answers close the connection.
  virtual bool Closing() const = 0;
  // On the event loop: a request's headers are in.
  virtual void Dispatch(std::shared_ptr<Connection> connection) = 0;
  // The connection is gone; its socket closes right after.
  virtual void Forget(std::uint64_t id) = 0;

 protected:
  ~ConnectionHost() = default;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionHost& host, std::uint64_t id, boost::asio::ip::tcp::socket socket, std::string remote,
             SSL_CTX* tls);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::uint64_t Id() const { return id_; }

  // On the event loop.
  void Begin();
  void WaitForRequest();
  void Close();
  // Answers the request whose headers are in with `response`, if the socket
  // takes it at once, and closes.
  void Refuse(Response response);

  // On a worker: runs the request whose headers are in and answers it.
  // Returns whether the connection can carry another request.
  bool Serve();

 private:
  using Step = void (Connection::*)();

  void Handshake();
  void ReadHeader();
  // Whether the request's small body is still to come in whole.
  bool SmallBodyPending() const;
  // A request on a worker takes its descriptor out of the event loop, which
  // would otherwise wake for every segment of an upload; Attach puts it back.
  void Detach();
  bool Attach();
  void Await(boost::asio::socket_base::wait_type type, Step next);
  void Arm(std::chrono::milliseconds limit);
  void Disarm();

  ConnectionHost& host_;
  const std::uint64_t id_;
  boost::asio::ip::tcp::socket socket_;
  const boost::asio::ip::tcp protocol_;
  // The descriptor, owned by `socket_` unless detached; -1 once closed.
  int fd_;
  bool detached_ = false;
  const std::string remote_;
  SSL_CTX* const context_;
  // Made once the peer has sent its first bytes.
  std::optional<TlsSocket> tls_;
  boost::asio::steady_timer deadline_;
  // Which arming of the deadline counts; an older expiry that was already
  // on its way is ignored.
  std::uint64_t armed_ = 0;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  // Whether the request's first byte is in (its header deadline runs).
  bool started_ = false;
  // Whether its small body's deadline runs.
  bool bodyArmed_ = false;
  // Whether the socket was seen readable since the last read.
  bool readable_ = false;
};

}  // namespace nivra::platform::http
