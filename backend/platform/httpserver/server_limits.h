// What a peer can make the server hold, and for how long. Every resource a
// connection takes has a bound here; the defaults never cut off a phone on
// slow Wi-Fi that keeps sending.
#pragma once

#include <chrono>
#include <cstddef>

namespace nivra::platform::http {

struct Limits {
  // Connections open at once, in all and from one source address. Beyond
  // either, a new connection is closed at once; open ones are not touched.
  // The total is further held below the process's descriptor limit.
  std::size_t maxConnections = 4096;
  std::size_t maxConnectionsPerAddress = 64;

  // Threads that run handlers. A handler may wait minutes for the user, so
  // this many requests can wait at once; the rest queue up to
  // `queuedRequests` and are refused with 503 beyond that.
  std::size_t workers = 48;
  std::size_t queuedRequests = 512;
  // Requests from one source address in workers at once; the rest of its
  // requests wait in the queue, so that one address cannot take every worker.
  std::size_t workersPerAddress = 8;

  // From the connection to the end of its TLS handshake.
  std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(15);
  // From a request's first byte to the end of its headers.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(30);
  // Between two reads of a body that each bring bytes.
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(60);
  // An open connection waiting for the first byte of its next request.
  std::chrono::milliseconds keepAliveTimeout = std::chrono::seconds(30);
  // For one send to make progress.
  std::chrono::milliseconds sendTimeout = std::chrono::seconds(60);
};

}  // namespace nivra::platform::http
