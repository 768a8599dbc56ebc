// An HTTPS/1.1 server for the nearby-sharing protocol. Connections that wait
// (for their handshake, their headers, their next request) sit on one event
// loop thread and cost no thread of their own; a request whose headers are in
// runs on a fixed pool of workers, which read its body straight from the
// socket into the handler's own buffers and may wait minutes for the user's
// decision. Every resource a peer can hold has a bound (server_limits.h).
// Shutdown waits a grace period for requests in flight, closes every
// connection and joins every thread of the server.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/base/error.h"
#include "backend/base/reader.h"
#include "backend/platform/httpserver/server_limits.h"

namespace nivra::platform::http {

// Reading past a body limit.
inline const Error ErrBodyTooLarge{"http: request body too large"};

class Request {
 public:
  virtual ~Request() = default;
  virtual std::string_view Method() const = 0;
  // The path without the query.
  virtual std::string_view Path() const = 0;
  // "ip:port" of the peer; IPv6 as "[addr]:port", IPv4-mapped ones as IPv4.
  virtual std::string_view RemoteAddress() const = 0;
  // The first value of a header; names compare without regard to case.
  virtual std::optional<std::string> Header(std::string_view name) const = 0;
  // The first value of a query parameter, decoded; empty when absent.
  virtual std::string Query(std::string_view key) const = 0;
  // The body as a stream, to its end.
  virtual Reader& Body() = 0;
  // The body is a long upload: instead of being read whole within the body
  // deadline, it must keep the minimum upload rate. Before the first read.
  virtual void ExpectLongBody() {}

  // The whole body, or ErrBodyTooLarge when it holds more than `limit` bytes.
  Result<std::string> ReadBody(std::size_t limit);
};

struct Response {
  unsigned status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // Plain text: the message and a line feed, never sniffed as anything else.
  static Response Text(unsigned status, std::string_view message);
  // JSON and a line feed.
  static Response Json(unsigned status, const nlohmann::json& value);
  static Response Empty(unsigned status);
};

using Handler = std::function<Response(Request&)>;

// Serves `inner` only up to `limit` bytes; reading further fails with
// ErrBodyTooLarge.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& inner, std::int64_t limit) : inner_(inner), remaining_(limit < 0 ? 0 : limit) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;

 private:
  Reader& inner_;
  std::int64_t remaining_;
};

// The first value of `key` in a query string ("a=1&b=2"), decoded as forms
// encode it ('+' a space, %XX a byte); empty when absent.
std::string QueryValue(std::string_view query, std::string_view key);

// Serves the requests of one connection whose bytes are `input`, with the
// loop every TLS connection of a Server runs after its handshake, and returns
// what was written back. Reads take at most `readSize` bytes each (0: all
// that is left), so that requests can arrive in pieces. For tests and
// fuzzing: no TLS, no sockets, no threads.
std::string ServePlainConnection(std::string_view input, const std::string& remote, const Handler& handler,
                                 std::size_t readSize = 0);

// Raises the process's soft descriptor limit to its hard limit and returns
// how many connections fit under it, less kDescriptorReserve.
std::size_t ConnectionsWithinDescriptorLimit();

class Server {
 public:
  // Listens on `port` on every interface (0: any free port) and serves in
  // the background until Shutdown. Fails, and starts nothing, when the
  // port cannot be listened on or the threads cannot be made. Raises the
  // process's soft descriptor limit to its hard limit.
  static Result<std::shared_ptr<Server>> Start(std::uint16_t port, std::shared_ptr<boost::asio::ssl::context> tls,
                                               Handler handler, Limits limits = {});
  // Shutdown(0).
  ~Server();

  std::uint16_t Port() const;

  // Stops accepting and closes the connections that wait, waits up to
  // `grace` for the requests in flight, then shuts down the sockets of those
  // left and calls `endWaits`, which must end every wait of a handler that
  // does not read or write its connection (a wait for the user's decision).
  // Returns once every thread of the server has ended: no handler runs
  // after that. Returns whether everything ended within the grace period.
  bool Shutdown(std::chrono::steady_clock::duration grace, const std::function<void()>& endWaits = {});

  // Connections open right now.
  std::size_t OpenConnections() const;
  // Requests whose headers are in, waiting for a worker right now.
  std::size_t QueuedRequests() const;
  // Connections without a request in progress right now: those a newcomer
  // may take the place of.
  std::size_t IdleConnections() const;

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace nivra::platform::http
