// What a peer can make the server hold, and for how long. Every resource a
// connection takes has a bound here; the defaults never cut off a phone on
// slow Wi-Fi that keeps sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace nivra::platform::http {

struct Limits {
  // The connection table: connections open at once, in all and from one
  // source address. The total is further held below the process's
  // descriptor limit (raised to its hard limit at start) less
  // kDescriptorReserve. A full table never turns a newcomer away while a
  // connection waits idle: the new one takes the place of the idle
  // connection that has waited longest; an address at its share gives up
  // its own longest-waiting idle connection instead. Longest waiting in
  // all, not of the address holding the most: a sender opening its parallel
  // uploads at once holds more connections in their handshake than each of
  // a flood's many addresses and would go first, while by age a flood
  // reopened as fast as it is closed evicts its own older connections.
  // "Idle" is everything on the event loop: before or in the handshake,
  // before a request's headers and small body are in, between requests. A
  // request whose headers are in (its small body too), queued or on a
  // worker (an upload above all), is never closed to make room; a newcomer
  // finding only such connections is closed at once.
  //
  // 65,536 places at most: what a full table may cost. Measured (the
  // by-hand test in server_limits_test.cpp), 10,000 connections before
  // their handshake and 500 caught in a handshake or in their headers cost
  // the process 3.3 KB each (the Connection, its timer and wait, OpenSSL's
  // state without buffers): a full table is some 210 MiB of the process's
  // memory, beside what the kernel holds for the sockets.
  std::size_t maxConnections = 65'536;
  // 32: nivra-send uploads up to 16 files at once, each on a connection of
  // its own, beside its control connection; a browser opens 6 to a host;
  // a phone's client a handful. 32 is that twice over, for the connections
  // of a failed try still closing, and small enough that 249 addresses
  // cannot hold a large table by their shares alone.
  std::size_t maxConnectionsPerAddress = 32;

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
  // A small body (up to kLoopBodyLimit, with a Content-Length: a register,
  // a close-connection, most prepare-uploads) is read whole on the event
  // loop within this of the end of its headers, before it takes a worker:
  // a peer trickling its body holds no worker and is cut at this deadline
  // however steadily its bytes come. 10 s is a few hundred times what
  // 16 KiB takes on the slowest link a phone keeps.
  std::chrono::milliseconds smallBodyTimeout = std::chrono::seconds(10);
  // Any other body, read on a worker (a large prepare-upload): whole within
  // this of its first read, a total deadline, not one per read.
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(60);
  // An upload's body instead keeps a minimum average rate over any stretch
  // of `uploadRateWindow`; below it the upload fails as a slow one and its
  // worker is free. 8 KiB/s (64 kbit/s) over 30 s: a phone at the edge of
  // Wi-Fi, at 802.11's lowest rate of 1 Mbit/s with retries, still makes
  // some 50 KiB/s, and a stall shorter than half a window costs nothing; a
  // sender that went away frees its worker within 30 s.
  std::uint64_t uploadMinRate = 8 * 1024;
  std::chrono::milliseconds uploadRateWindow = std::chrono::seconds(30);
  // An open connection waiting for the first byte of its next request.
  std::chrono::milliseconds keepAliveTimeout = std::chrono::seconds(30);
  // For one send to make progress.
  std::chrono::milliseconds sendTimeout = std::chrono::seconds(60);
};

// The fixed bounds, the same for every server.

// A request's line and headers; this protocol's are a few hundred bytes.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
// The largest body read on the event loop before its request takes a worker
// (see smallBodyTimeout): a register or close-connection body is a few
// hundred bytes. As much as one read's buffer, which a connection holding
// bytes of its headers already has: a table of connections trickling such
// bodies costs no more than one trickling headers.
inline constexpr std::uint64_t kLoopBodyLimit = 16 * 1024;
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
