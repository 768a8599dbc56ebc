// The loopback host's HTTP side: the embedded page with the bridge's runtime
// script injected, POST /bridge/call, and GET /bridge/events. One thread per
// connection, so calls on separate connections run at the same time, as they
// do in the window. Listens on 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "backend/platform/bridge/bridge.h"
#include "backend/platform/embed/embedded_file.h"
#include "tools/devhost/event_stream.h"

namespace nivra::devhost {

class Server {
 public:
  Server(platform::bridge::Binder binder, std::span<const platform::EmbeddedFile> page,
         std::shared_ptr<EventHub> events);

  // Binds 127.0.0.1:`port` (0: any free port) and returns the port bound.
  Result<std::uint16_t> Listen(std::uint16_t port);

  // Accepts connections until the process ends.
  void Serve();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
};

}  // namespace nivra::devhost
