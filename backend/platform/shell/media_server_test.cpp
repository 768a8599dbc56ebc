// The window's media server against another program on the machine that
// opens connections without the secret: dribbled requests end at their
// deadline, and such connections give way to the viewer's.
#include "backend/platform/shell/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace nivra::platform::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Peer {
 public:
  explicit Peer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Send(std::string_view bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The status line of the next answer ("HTTP/1.1 404 ..."), its headers
  // read and dropped; empty when the server closed first or 5 s passed.
  std::string StatusLine() {
    std::string got;
    const auto deadline = Clock::now() + 5s;
    while (got.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char chunk[1024];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      got.append(chunk, static_cast<std::size_t>(n));
    }
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) return {};
    // Whatever body followed is not looked at; the answers here have none.
    return got.substr(0, got.find("\r\n"));
  }
  // Whether the server closed the connection within `limit`.
  bool ClosedWithin(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      char chunk[1024];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class MediaServerTest : public ::testing::Test {
 protected:
  void Start(MediaLimits limits) {
    auto started = MediaServer::Start(
        [](std::string_view, std::string_view, std::string_view) { return contentserve::Refusal(410); }, limits);
    ASSERT_TRUE(started) << started.error().Text();
    server_ = std::move(*started);
    const std::string origin = server_->Origin();
    port_ = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
    host_ = origin.substr(std::string("http://").size());
    path_ = server_->Base().substr(server_->Origin().size()) + "/files/1/content";
  }

  // The viewer's request, with the secret.
  std::string ViewerRequest() const { return "GET " + path_ + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"; }

  std::unique_ptr<MediaServer> server_;
  std::uint16_t port_ = 0;
  std::string host_;
  std::string path_;
};

TEST_F(MediaServerTest, ADribbledRequestEndsAtItsDeadline) {
  MediaLimits limits;
  limits.requestTimeout = 300ms;
  limits.idleTimeout = 300ms;
  Start(limits);
  // A byte every 20 ms of a header that never ends.
  Peer dribble(port_);
  const auto start = Clock::now();
  bool closed = false;
  while (!closed && Clock::now() - start < 5s) {
    closed = !dribble.Send("x") || dribble.ClosedWithin(20ms);
  }
  EXPECT_TRUE(closed || dribble.ClosedWithin(2s));
  EXPECT_GE(Clock::now() - start, 290ms);
  EXPECT_LT(Clock::now() - start, 5s);
  // A silent one ends at its idle deadline.
  Peer silent(port_);
  EXPECT_TRUE(silent.ClosedWithin(5s));
}

TEST_F(MediaServerTest, ConnectionsWithoutTheSecretGiveWayToTheViewers) {
  Start({});
  const std::size_t places = MediaLimits{}.places;
  // Two of the viewer's, kept alive after an answer, and strangers in
  // every other place, half a request sent.
  std::vector<std::unique_ptr<Peer>> viewer;
  for (int i = 0; i < 2; ++i) {
    viewer.push_back(std::make_unique<Peer>(port_));
    ASSERT_TRUE(viewer.back()->Send(ViewerRequest()));
    ASSERT_EQ(viewer.back()->StatusLine(), "HTTP/1.1 410 Gone");
  }
  std::vector<std::unique_ptr<Peer>> strangers;
  for (std::size_t i = 0; i < 2 * places; ++i) {
    strangers.push_back(std::make_unique<Peer>(port_));
    strangers.back()->Send("GET /guess HTTP/1.1\r\nHo");
  }
  // A new player of the viewer's gets in, the old ones are still served.
  Peer player(port_);
  ASSERT_TRUE(player.Send(ViewerRequest()));
  EXPECT_EQ(player.StatusLine(), "HTTP/1.1 410 Gone");
  for (auto& kept : viewer) {
    ASSERT_TRUE(kept->Send(ViewerRequest()));
    EXPECT_EQ(kept->StatusLine(), "HTTP/1.1 410 Gone");
  }
  // With every place the viewer's, a stranger is refused.
  while (viewer.size() + 1 < places) {
    viewer.push_back(std::make_unique<Peer>(port_));
    ASSERT_TRUE(viewer.back()->Send(ViewerRequest()));
    ASSERT_EQ(viewer.back()->StatusLine(), "HTTP/1.1 410 Gone");
  }
  Peer refused(port_);
  EXPECT_TRUE(refused.ClosedWithin(2s));
}

}  // namespace
}  // namespace nivra::platform::shell
