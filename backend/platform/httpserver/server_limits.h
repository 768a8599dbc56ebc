// What a peer can make the server hold, and for how long. Every resource a
// connection takes has a bound here; the defaults never cut off a phone on
// slow Wi-Fi that keeps sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// The fixed bounds, the same for every server.

// A request's line and headers; this protocol's are a few hundred bytes.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
// What is still read of a body the handler left unread, to keep the
// connection; a longer rest closes it instead.
inline constexpr std::uint64_t kDrainLimit = 256 * 1024;
// One read from a connection: one TLS record's plaintext at most, so that
// reading a whole record at a time lets OpenSSL give its buffer back between
// records.
inline constexpr std::size_t kReadSize = 16 * 1024;
// Descriptors kept out of maxConnections for everything else the process
// opens (the vault, the database and its journal, the window's and the page's
// own).
inline constexpr std::size_t kDescriptorReserve = 256;
// How often the loop looks whether a crowd of connections has gone, and how
// large a crowd must have been for its memory to be worth handing back.
inline constexpr std::chrono::seconds kMemoryCheck{5};
inline constexpr std::size_t kCrowd = 256;
// The budget of every JSON request body of the receiver, all requests
// together: what the largest announcements need a few times over, and a small
// part of a desktop's memory. A request waits for it up to two seconds, long
// enough for bodies being decoded to finish, short enough that a peer sees an
// answer (503 when it does not come).
inline constexpr std::size_t kSharedBudgetBytes = std::size_t{64} << 20;
inline constexpr std::chrono::steady_clock::duration kSharedBudgetWait = std::chrono::seconds(2);
// A close-connection body, {"sessionId": a UUID}, is tens of bytes.
inline constexpr std::size_t kCloseBodyLimit = 4 << 10;

}  // namespace nivra::platform::http
