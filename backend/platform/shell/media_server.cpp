/*
 * Accepts loopback connections on one thread and answers HTTP requests on a detached thread per
 * connection. Start binds the port, opens the wake pipe and launches Accept; Accept enters each
 * connection in open_ and hands its descriptor to Serve, whose Converse loop parses requests and
 * calls the handler. Several sessions can be in the handler at once. mu_ guards open_, sessions_
 * and stopping_, through which the threads and the destructor coordinate. When places run out,
 * connections that have not yet shown the secret are dropped first.
 */
#include "backend/platform/shell/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>

#include "backend/platform/contenthttp/write_answer.h"
#include "backend/platform/random/random.h"

namespace nivra::platform::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

const Error ErrMediaListen{"cannot listen for media"};

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable or `deadline` has come; false then.
bool ReadableBefore(int fd, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so a remainder of 0.4 ms polls for 1 ms instead of spinning on a zero timeout.
    // The time left is computed afresh each round, which covers both EINTR and the 60 s cap: 90 s
    // becomes a wait of 60 s, then one of 30 s.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool SameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal a
  // partly right guess. It reads a.size() bytes from both sides, hence the length test first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Result<std::unique_ptr<MediaServer>> MediaServer::Start(Handler handler, MediaLimits limits) {
  std::array<std::uint8_t, 16> secret{};
  if (auto drawn = FillRandom(secret); !drawn) return Fail(drawn.error());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SystemError("socket", errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, so bind lets the kernel choose one; getsockname writes
  // the choice back for the URLs.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(Error::Wrap(ErrMediaListen, SystemError("bind", err)));
  }
  auto server = std::unique_ptr<MediaServer>(new MediaServer(std::move(handler), limits, fd, ntohs(address.sin_port), Hex(secret)));
  // From here the server owns the listener, and an early return closes it through the destructor.
  // The thread starts last because Accept polls wake_.
  if (::pipe2(server->wake_, O_CLOEXEC) != 0) return Fail(SystemError("pipe", errno));
  server->acceptor_ = std::thread([raw = server.get()] { raw->Accept(); });
  return server;
}

// Members initialise in declaration order, so host_ and prefix_ must stay declared before origin_,
// and origin_ before base_.
MediaServer::MediaServer(Handler handler, MediaLimits limits, int listener, std::uint16_t port, std::string secret)
    : handler_(std::move(handler)),
      limits_(limits),
      listener_(listener),
      host_("127.0.0.1:" + std::to_string(port)),
      prefix_("/" + secret),
      origin_("http://" + host_),
      base_(origin_ + prefix_) {}

MediaServer::~MediaServer() {
  {
    // Under the lock, a connection being accepted is either already in open_ and shut down here,
    // or Accept sees stopping_ and closes it. The acceptor is joined before the wait on sessions_,
    // so the count can no longer rise.
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Breaks the reads and writes the sessions are blocked in.
    for (const Place& place : open_) ::shutdown(place.fd, SHUT_RDWR);
  }
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::unique_lock lock(mu_);
    ended_.wait(lock, [&] { return sessions_ == 0; });
  }
  ::close(listener_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void MediaServer::Accept() {
  for (;;) {
    std::array<pollfd, 2> waits{{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}}};
    if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) return;
    if (waits[1].revents != 0) return;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the place and the count are recorded: a session that ends at once blocks on mu_
    // before removing its place or decrementing sessions_.
    std::lock_guard lock(mu_);
    if (stopping_ || (open_.size() >= limits_.places && !MakeRoom())) {
      ::close(fd);
      continue;
    }
    try {
      std::thread([this, fd] { Serve(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      continue;
    }
    open_.push_back(Place{fd});
    ++sessions_;
  }
}

bool MediaServer::MakeRoom() {
  // New places go to the back, so this finds the longest-standing stranger. Its session stays in
  // sessions_ until its thread ends, so the destructor still waits for it.
  auto stranger = std::find_if(open_.begin(), open_.end(), [](const Place& place) { return !place.trusted; });
  if (stranger == open_.end()) return false;
  // Its session ends at once and closes the descriptor; the place is free
  // now.
  ::shutdown(stranger->fd, SHUT_RDWR);
  open_.erase(stranger);
  return true;
}

void MediaServer::Trust(int fd) {
  std::lock_guard lock(mu_);
  for (Place& place : open_) {
    if (place.fd == fd) place.trusted = true;
  }
}

void MediaServer::Serve(int fd) {
  Converse(fd);
  // Notified under the lock: once the destructor sees no session, the
  // server may go at once.
  std::lock_guard lock(mu_);
  --sessions_;
  ended_.notify_all();
}

void MediaServer::Converse(int fd) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code ec;
  socket.assign(asio::ip::tcp::v4(), fd, ec);
  beast::flat_buffer buffer;
  while (!ec) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    // The wait for the request's first byte, then for the rest of it: each
    // a total deadline, however the bytes come.
    auto deadline = Clock::now() + limits_.idleTimeout;
    // Bytes left over from the previous read already belong to the next request, so its shorter or
    // longer request deadline applies at once, without an idle wait.
    bool started = buffer.size() > 0;
    if (started) deadline = Clock::now() + limits_.requestTimeout;
    while (!ec && !parser.is_done()) {
      if (buffer.size() > 0) {
        buffer.consume(parser.put(buffer.data(), ec));
        // An incomplete header is no failure; the unconsumed bytes stay in the buffer and the next
        // read adds to them.
        if (ec == http::error::need_more) ec = {};
        if (ec || parser.is_done()) break;
      }
      if (!ReadableBefore(fd, deadline)) {
        ec = asio::error::timed_out;
        break;
      }
      const std::size_t n = socket.read_some(buffer.prepare(16 * 1024), ec);
      buffer.commit(n);
      if (!started && n > 0) {
        started = true;
        deadline = Clock::now() + limits_.requestTimeout;
      }
    }
    if (ec) break;
    const auto& req = parser.get();
    const std::string_view target = req.target();
    const std::string_view path = target.substr(0, target.find('?'));
    contentserve::Answer answer = contentserve::Refusal(404);
    // The match is exact, so even "localhost" with the right port gets 403, and the connection
    // stays untrusted.
    if (req[http::field::host] != host_) {
      answer = contentserve::Refusal(403);
    } else if (path.size() > prefix_.size() && SameSecret(path.substr(0, prefix_.size()), prefix_) &&
               path[prefix_.size()] == '/') {
      // Marked before the handler runs, so a slow answer cannot lose its place to a newcomer. For
      // "/SECRET/files/1/content" the handler gets "/files/1/content"; "/SECRET" alone stays a
      // 404.
      Trust(fd);
      answer = handler_(std::string(req.method_string()), path.substr(prefix_.size()), req[http::field::range]);
    }
    if (!contenthttp::WriteAnswer(socket, std::move(answer), req.version(), req.keep_alive())) break;
  }
  std::lock_guard lock(mu_);
  // Removed while the descriptor is still open, so its number cannot yet belong to a newer
  // connection. After an eviction there is nothing left to remove.
  open_.remove_if([fd](const Place& place) { return place.fd == fd; });
  // The socket closes the descriptor as it goes, after this; the destructor
  // no longer knows it by then.
}

}  // namespace nivra::platform::shell
