// The loopback host's side of the password's way: the connection's read
// buffer, the request body and the call read from it. The host runs in this
// program, every block it frees is looked into, and none may still hold the
// password once the host has answered and closed the connection.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "backend/app/app.h"
#include "backend/app/bindings.h"
#include "backend/base/secure_memory.h"
#include "backend/testsupport/freed_blocks.h"
#include "backend/testsupport/recording_context.h"
#include "backend/testsupport/temp_home.h"
#include "tools/devhost/server.h"

namespace nivra::devhost {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kPassword = "correct horse battery staple, long enough for the heap";

using Text = std::vector<char, WipingAllocator<char>>;

// One call on a connection of its own, which the host closes after the
// answer; the answer's text.
std::string Call(std::uint16_t port, std::string_view method, std::string_view password) {
  Text body;
  for (std::string_view part : {std::string_view(R"({"method":")"), method, std::string_view(R"(","args":[")"),
                                password, std::string_view(R"("]})")}) {
    body.insert(body.end(), part.begin(), part.end());
  }
  const std::string head = "POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(socket, asio::buffer(head));
  asio::write(socket, asio::buffer(body.data(), body.size()));
  // Read to the end: the host closes once its buffers for the call are gone.
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer.substr(answer.find("\r\n\r\n") + 4);
}

TEST(DevhostMemoryTest, NoFreedBlockHoldsThePasswordOnceACallIsAnswered) {
  testsupport::TempHome home;
  std::shared_ptr<app::App> app = app::NewApp();
  app->Startup(std::make_shared<testsupport::RecordingContext>());
  // Serves until the process ends, so it is never destroyed under its thread.
  static auto* server = new Server(app::BindApp(app), {}, std::make_shared<EventHub>());
  auto port = server->Listen(0);
  ASSERT_TRUE(port);
  std::thread([] { server->Serve(); }).detach();

  testsupport::WatchFreedBlocksFor(kPassword);
  EXPECT_EQ(Call(*port, "CreatePassword", kPassword), R"({"result":null})");
  ASSERT_TRUE(app->LockApp());
  EXPECT_EQ(Call(*port, "VerifyPassword", kPassword), R"({"result":null})");
  EXPECT_EQ(testsupport::StopWatchingFreedBlocks(), 0);
  app->Shutdown();
}

}  // namespace
}  // namespace nivra::devhost
