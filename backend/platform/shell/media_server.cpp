#include "backend/platform/shell/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <array>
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

// A connection that sends nothing for this long is closed.
constexpr int kIdleSeconds = 30;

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
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Result<std::unique_ptr<MediaServer>> MediaServer::Start(Handler handler) {
  std::array<std::uint8_t, 16> secret{};
  if (auto drawn = FillRandom(secret); !drawn) return Fail(drawn.error());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SystemError("socket", errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(Error::Wrap(ErrMediaListen, SystemError("bind", err)));
  }
  auto server = std::unique_ptr<MediaServer>(new MediaServer(std::move(handler), fd, ntohs(address.sin_port), Hex(secret)));
  if (::pipe2(server->wake_, O_CLOEXEC) != 0) return Fail(SystemError("pipe", errno));
  server->acceptor_ = std::thread([raw = server.get()] { raw->Accept(); });
  return server;
}

MediaServer::MediaServer(Handler handler, int listener, std::uint16_t port, std::string secret)
    : handler_(std::move(handler)),
      listener_(listener),
      host_("127.0.0.1:" + std::to_string(port)),
      prefix_("/" + secret),
      origin_("http://" + host_),
      base_(origin_ + prefix_) {}

MediaServer::~MediaServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Breaks the reads and writes the sessions are blocked in.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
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
    std::lock_guard lock(mu_);
    if (stopping_ || open_.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    try {
      std::thread([this, fd] { Serve(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      continue;
    }
    open_.push_back(fd);
    ++sessions_;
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
  timeval idle{kIdleSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code ec;
  socket.assign(asio::ip::tcp::v4(), fd, ec);
  beast::flat_buffer buffer;
  while (!ec) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    const auto& req = parser.get();
    const std::string_view target = req.target();
    const std::string_view path = target.substr(0, target.find('?'));
    contentserve::Answer answer = contentserve::Refusal(404);
    if (req[http::field::host] != host_) {
      answer = contentserve::Refusal(403);
    } else if (path.size() > prefix_.size() && SameSecret(path.substr(0, prefix_.size()), prefix_) &&
               path[prefix_.size()] == '/') {
      answer = handler_(std::string(req.method_string()), path.substr(prefix_.size()), req[http::field::range]);
    }
    if (!contenthttp::WriteAnswer(socket, std::move(answer), req.version(), req.keep_alive())) break;
  }
  std::lock_guard lock(mu_);
  open_.remove(fd);
  // The socket closes the descriptor as it goes, after this; the destructor
  // no longer knows it by then.
}

}  // namespace nivra::platform::shell
