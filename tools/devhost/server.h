// The loopback host's HTTP side: the embedded page with the bridge's runtime
// script injected, POST /bridge/call, GET /bridge/events, and the stored
// files' content under /files/. One thread per
// connection, so calls on separate connections run at the same time, as they
// do in the window. Listens on 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "backend/platform/bridge/bridge.h"
#include "backend/platform/contenthttp/contentserve/answer.h"
#include "backend/platform/embed/embedded_file.h"
#include "tools/devhost/event_stream.h"

namespace nivra::devhost {

// Answers a request under /files/: method, path without the query, and the
// Range header's value.
using ContentHandler =
    std::function<contentserve::Answer(std::string_view method, std::string_view path, std::string_view range)>;

class Server {
 public:
  Server(platform::bridge::Binder binder, std::span<const platform::EmbeddedFile> page,
         std::shared_ptr<EventHub> events, ContentHandler content = {});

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
