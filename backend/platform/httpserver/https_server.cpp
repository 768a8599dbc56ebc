#include "backend/platform/httpserver/https_server.h"

#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "backend/utils/genericutil/scope_guard.h"

namespace nivra::platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kHeaderLimit = 64 * 1024;
// What is still read of a body the handler left unread, to keep the
// connection; a longer rest closes it instead.
constexpr std::uint64_t kDrainLimit = 256 * 1024;

// The connection's descriptor as a BIO for OpenSSL. Sends carry MSG_NOSIGNAL:
// a peer that went away is an error for this connection, not a signal that
// ends the program.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int SocketBioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::send(SocketOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
  }
}

int SocketBioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::recv(SocketOf(bio), data, static_cast<std::size_t>(size), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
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

// TLS straight on the connection's blocking socket. OpenSSL reads several
// records at a time from the descriptor into its own buffer, decrypts them
// there and copies the plaintext out once; a stream over Asio's engine would
// pass every byte through two more copies and a system call per record.
// Reads and writes in Beast's synchronous stream shape.
class TlsSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  TlsSocket(tcp::socket socket, SSL_CTX* context) : socket_(std::move(socket)), ssl_(SSL_new(context)) {
    BIO* bio = SocketBioMethod() != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (ssl_ == nullptr || bio == nullptr) {
      BIO_free(bio);
      return;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket_.native_handle())));
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    // Keep the record buffers for the connection's life (an upload would
    // otherwise free and allocate them for every record) and read ahead
    // whatever has arrived, up to four records per system call.
    SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_default_read_buffer_len(ssl_, 4 * SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD);
  }
  ~TlsSocket() { SSL_free(ssl_); }
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }

  // Ends the sending half after a final answer to a request whose body was
  // not read to its end, then drops what the peer still sends for a moment:
  // closing at once with unread bytes would reset the connection, and a
  // reset can overtake the answer before the peer has read it.
  void LingeringClose() {
    const int fd = socket_.native_handle();
    ::shutdown(fd, SHUT_WR);
    timeval wait{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<char> scratch(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::recv(fd, scratch.data(), scratch.size(), 0) <= 0) break;
    }
  }

  void handshake(boost::system::error_code& ec) {
    ERR_clear_error();
    errno = 0;
    if (ssl_ == nullptr) {
      ec = asio::error::no_memory;
    } else if (int rc = SSL_accept(ssl_); rc != 1) {
      ec = Failure(rc);
    } else {
      ec = {};
    }
  }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    asio::mutable_buffer first = FirstOf<asio::mutable_buffer>(buffers);
    ec = {};
    if (first.size() == 0) return 0;
    ERR_clear_error();
    errno = 0;
    std::size_t n = 0;
    if (int rc = SSL_read_ex(ssl_, first.data(), first.size(), &n); rc != 1) ec = Failure(rc);
    return n;
  }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // An answer's header and body leave as one record: two small writes would
  // wait for the peer's delayed acknowledgement between them.
  template <typename ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    const std::size_t total = std::min<std::size_t>(asio::buffer_size(buffers), kWriteGather);
    if (total == 0) return 0;
    gathered_.resize(total);
    asio::buffer_copy(asio::buffer(gathered_), buffers);
    ERR_clear_error();
    errno = 0;
    std::size_t n = 0;
    if (int rc = SSL_write_ex(ssl_, gathered_.data(), gathered_.size(), &n); rc != 1) ec = Failure(rc);
    return n;
  }

  template <typename ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  template <typename Buffer, typename Sequence>
  static Buffer FirstOf(const Sequence& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  boost::system::error_code Failure(int rc) const {
    switch (SSL_get_error(ssl_, rc)) {
      case SSL_ERROR_ZERO_RETURN:
        return asio::error::eof;
      case SSL_ERROR_SYSCALL:
        // A connection that ended without TLS's closing message.
        return errno != 0 ? boost::system::error_code(errno, boost::system::system_category())
                          : boost::system::error_code(asio::ssl::error::stream_truncated);
      default:
        return boost::system::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
    }
  }

  static constexpr std::size_t kWriteGather = 64 * 1024;

  tcp::socket socket_;
  SSL* ssl_;
  std::vector<char> gathered_;
};

std::string FormatRemote(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query decoding as forms have it: '+' is a space, %XX a byte.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The body of one request: with a Content-Length it is read straight from the
// connection's stream into the caller's buffer; a chunked body goes through
// the parser.
template <typename Stream>
class BodyStream final : public Reader {
 public:
  BodyStream(Stream& stream, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::buffer_body>& parser)
      : stream_(stream), buffer_(buffer), parser_(parser) {
    if (parser_.chunked()) {
      chunked_ = true;
    } else {
      remaining_ = parser_.content_length().value_or(0);
    }
  }

  Result<std::size_t> Read(std::span<std::uint8_t> out) override {
    if (failed_) return Fail(*failed_);
    if (out.empty()) return 0;
    return chunked_ ? ReadChunked(out) : ReadSized(out);
  }

  bool Complete() const { return !failed_ && (chunked_ ? parser_.is_done() : remaining_ == 0); }
  bool Failed() const { return failed_.has_value(); }

  // Reads and drops what is left, when that is little.
  bool Drain() {
    if (Complete()) return true;
    if (failed_ || (!chunked_ && remaining_ > kDrainLimit)) return false;
    std::vector<std::uint8_t> scratch(16 * 1024);
    std::uint64_t drained = 0;
    while (!Complete() && drained <= kDrainLimit) {
      auto n = Read(scratch);
      if (!n) return false;
      drained += *n;
    }
    return Complete();
  }

 private:
  Result<std::size_t> ReadSized(std::span<std::uint8_t> out) {
    if (remaining_ == 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
    std::size_t n = 0;
    if (buffer_.size() > 0) {
      n = asio::buffer_copy(asio::buffer(out.data(), want), buffer_.data());
      buffer_.consume(n);
    } else {
      boost::system::error_code ec;
      n = stream_.read_some(asio::buffer(out.data(), want), ec);
      if (ec) return Failed("read body: " + ec.message());
    }
    remaining_ -= n;
    return n;
  }

  Result<std::size_t> ReadChunked(std::span<std::uint8_t> out) {
    while (!parser_.is_done()) {
      parser_.get().body().data = out.data();
      parser_.get().body().size = out.size();
      boost::system::error_code ec;
      bhttp::read_some(stream_, buffer_, parser_, ec);
      if (ec && ec != bhttp::error::need_buffer) return Failed("read body: " + ec.message());
      std::size_t n = out.size() - parser_.get().body().size;
      if (n > 0) return n;
    }
    return 0;
  }

  Result<std::size_t> Failed(std::string text) {
    failed_ = Error(std::move(text));
    return Fail(*failed_);
  }

  Stream& stream_;
  beast::flat_buffer& buffer_;
  bhttp::request_parser<bhttp::buffer_body>& parser_;
  bool chunked_ = false;
  std::uint64_t remaining_ = 0;
  std::optional<Error> failed_;
};

class IncomingRequest final : public Request {
 public:
  IncomingRequest(const bhttp::request<bhttp::buffer_body>& message, std::string remote, Reader& body)
      : message_(message), remote_(std::move(remote)), body_(body) {
    std::string_view target(message_.target().data(), message_.target().size());
    std::size_t question = target.find('?');
    path_ = std::string(target.substr(0, question));
    if (question != std::string_view::npos) query_ = std::string(target.substr(question + 1));
  }

  std::string_view Method() const override {
    return {message_.method_string().data(), message_.method_string().size()};
  }
  std::string_view Path() const override { return path_; }
  std::string_view RemoteAddress() const override { return remote_; }

  std::optional<std::string> Header(std::string_view name) const override {
    auto it = message_.find(beast::string_view(name.data(), name.size()));
    if (it == message_.end()) return std::nullopt;
    return std::string(it->value());
  }

  std::string Query(std::string_view key) const override { return QueryValue(query_, key); }

  Reader& Body() override { return body_; }

 private:
  const bhttp::request<bhttp::buffer_body>& message_;
  std::string remote_;
  std::string path_;
  std::string query_;
  Reader& body_;
};

// What the request loop asks of the server around it.
struct ConnectionHooks {
  // Marks the connection idle (between requests) or busy; false ends it.
  std::function<bool(bool idle)> setIdle;
  // Whether the server is closing: the answer then ends the connection.
  std::function<bool()> closing;
};

// Reads requests from `stream` and answers them until the peer goes away, a
// request or an answer fails, or a request does not keep the connection.
template <typename Stream>
void ServeRequests(Stream& stream, const std::string& remote, const Handler& handler, const ConnectionHooks& hooks) {
  boost::system::error_code ec;
  beast::flat_buffer buffer;
  for (;;) {
    if (!hooks.setIdle(true)) return;
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    // Limits are the handlers' to set. (An empty optional would compare
    // below every Content-Length in this Beast and refuse them all.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::read_header(stream, buffer, parser, ec);
    if (ec) return;
    hooks.setIdle(false);

    BodyStream<Stream> body(stream, buffer, parser);
    IncomingRequest request(parser.get(), remote, body);
    Response response;
    try {
      response = handler(request);
    } catch (const std::exception&) {
      // A handler's fault must cost this request, not the whole program.
      response = Response::Text(500, "Internal server error");
    }

    bool keepAlive = parser.get().keep_alive() && body.Drain();
    if (hooks.closing()) keepAlive = false;
    bhttp::response<bhttp::string_body> message{static_cast<bhttp::status>(response.status), 11};
    if (!response.contentType.empty()) message.set(bhttp::field::content_type, response.contentType);
    for (const auto& [name, value] : response.headers) message.set(name, value);
    message.body() = std::move(response.body);
    message.keep_alive(keepAlive);
    message.prepare_payload();
    bhttp::write(stream, message, ec);
    if constexpr (requires { stream.LingeringClose(); }) {
      if (!ec && !body.Complete()) stream.LingeringClose();
    }
    if (ec || !keepAlive) return;
  }
}

// A connection's bytes held in memory: reads take from `input`, at most
// `readSize` bytes at a time, and end with end-of-stream; writes append to
// `output`.
class MemoryStream {
 public:
  MemoryStream(std::string_view input, std::size_t readSize, std::string& output)
      : input_(input), readSize_(readSize == 0 ? input.size() + 1 : readSize), output_(output) {}

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (input_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    std::size_t n = asio::buffer_copy(buffers, asio::buffer(input_.data(), std::min(input_.size(), readSize_)));
    input_.remove_prefix(n);
    return n;
  }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    std::size_t n = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer part(*it);
      output_.append(static_cast<const char*>(part.data()), part.size());
      n += part.size();
    }
    return n;
  }

  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    return write_some(buffers, ec);
  }

 private:
  std::string_view input_;
  std::size_t readSize_;
  std::string& output_;
};

}  // namespace

std::string QueryValue(std::string_view query, std::string_view key) {
  std::string_view rest(query);
  while (!rest.empty()) {
    std::size_t amp = rest.find_first_of("&");
    std::string_view pair = rest.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (Unescape(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

std::string ServePlainConnection(std::string_view input, const std::string& remote, const Handler& handler,
                                 std::size_t readSize) {
  std::string output;
  MemoryStream stream(input, readSize, output);
  ConnectionHooks hooks{[](bool) { return true; }, [] { return false; }};
  ServeRequests(stream, remote, handler, hooks);
  return output;
}

Result<std::string> Request::ReadBody(std::size_t limit) {
  std::string body;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    auto n = Body().Read(chunk);
    if (!n) return Fail(n.error());
    if (*n == 0) return body;
    if (body.size() + *n > limit) return Fail(ErrBodyTooLarge);
    body.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
}

Response Response::Text(unsigned status, std::string_view message) {
  Response response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = std::string(message) + "\n";
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

Response Response::Json(unsigned status, const nlohmann::json& value) {
  Response response;
  response.status = status;
  response.contentType = "application/json";
  response.body = value.dump() + "\n";
  return response;
}

Response Response::Empty(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

Result<std::size_t> LimitedReader::Read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  if (remaining_ <= 0) {
    // One byte more than allowed is enough to know the body is too long.
    std::uint8_t probe = 0;
    auto n = inner_.Read({&probe, 1});
    if (!n) return n;
    if (*n == 0) return 0;
    return Fail(ErrBodyTooLarge);
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(buffer.size(), remaining_));
  auto n = inner_.Read(buffer.first(want));
  if (n) remaining_ -= static_cast<std::int64_t>(*n);
  return n;
}

struct Server::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<asio::ssl::context> tls;
  Handler handler;
  std::thread acceptThread;

  mutable std::mutex mu;
  std::condition_variable changed;
  struct Connection {
    int fd;
    bool idle;
  };
  std::map<std::uint64_t, Connection> connections;
  std::uint64_t nextId = 0;
  bool closing = false;
  bool shutDown = false;

  std::optional<std::uint64_t> Register(int fd) {
    std::lock_guard lock(mu);
    if (closing) return std::nullopt;
    connections[++nextId] = Connection{fd, true};
    return nextId;
  }

  // False once the server is closing: an idle connection then ends.
  bool SetIdle(std::uint64_t id, bool idle) {
    std::lock_guard lock(mu);
    if (closing && idle) return false;
    connections[id].idle = idle;
    return true;
  }

  // Called before the descriptor is closed, so that a shutdown never touches
  // a number the system may already have given to another file.
  void Unregister(std::uint64_t id) {
    std::lock_guard lock(mu);
    connections.erase(id);
    changed.notify_all();
  }

  void Serve(tcp::socket socket);
  void AcceptLoop(const std::shared_ptr<State>& self);
};

void Server::State::AcceptLoop(const std::shared_ptr<State>& self) {
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    {
      std::lock_guard lock(mu);
      if (closing) return;
    }
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::thread([self, s = std::move(socket)]() mutable { self->Serve(std::move(s)); }).detach();
  }
}

void Server::State::Serve(tcp::socket socket) {
  auto id = Register(socket.native_handle());
  if (!id) return;
  boost::system::error_code ec;
  std::string remote = FormatRemote(socket.remote_endpoint(ec));
  socket.set_option(tcp::no_delay(true), ec);
  TlsSocket stream(std::move(socket), tls->native_handle());
  ScopeGuard unregister([&] { Unregister(*id); });

  stream.handshake(ec);
  if (ec) return;
  ConnectionHooks hooks{[&](bool idle) { return SetIdle(*id, idle); },
                        [&] {
                          std::lock_guard lock(mu);
                          return closing;
                        }};
  ServeRequests(stream, remote, handler, hooks);
}

Result<std::shared_ptr<Server>> Server::Start(std::uint16_t port, std::shared_ptr<asio::ssl::context> tls,
                                              Handler handler) {
  auto state = std::make_shared<State>();
  state->tls = std::move(tls);
  state->handler = std::move(handler);
  boost::system::error_code ec;
  // Every interface: IPv6 and IPv4 on one socket where the system has IPv6.
  tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    state->acceptor.set_option(asio::ip::v6_only(false), ec);
  } else {
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    ec.clear();
    state->acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) state->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error("listen tcp :" + std::to_string(port) + ": " + ec.message()));
  state->acceptThread = std::thread([state] { state->AcceptLoop(state); });
  return std::shared_ptr<Server>(new Server(state));
}

Server::~Server() { Shutdown(std::chrono::seconds(0)); }

std::uint16_t Server::Port() const {
  boost::system::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

std::size_t Server::OpenConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections.size();
}

bool Server::Shutdown(std::chrono::steady_clock::duration grace) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->shutDown) return true;
    state_->shutDown = true;
    state_->closing = true;
    for (const auto& [id, connection] : state_->connections) {
      if (connection.idle) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  // Wakes the blocked accept; the thread then sees the closing flag.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  if (state_->acceptThread.joinable()) state_->acceptThread.join();
  boost::system::error_code ec;
  state_->acceptor.close(ec);

  std::unique_lock lock(state_->mu);
  bool quiet = state_->changed.wait_for(lock, grace, [&] { return state_->connections.empty(); });
  for (const auto& [id, connection] : state_->connections) ::shutdown(connection.fd, SHUT_RDWR);
  return quiet;
}

}  // namespace nivra::platform::http
