// A receiver for the sender's tests: real TLS on 127.0.0.1 with a fresh
// certificate, answering the five endpoints the way the desktop does and
// recording every request. Hooks and overrides are called from the thread
// of the connection they concern. Upload bodies are hashed as they arrive, never
// held whole, so that the sender's memory can be measured in the same
// process.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace nivra::send::testing {

struct RecordedRequest {
  int connection = 0;  // 1 for the first connection accepted
  std::string method;
  std::string path;
  std::string rawQuery;
  std::map<std::string, std::string> query;  // decoded
  std::optional<std::uint64_t> contentLength;
  std::string body;  // whole, or the first bytes of an upload (SetKeptUploadBytes)
  std::uint64_t bodySize = 0;
  std::string bodySha256;
  bool complete = false;  // the whole announced body arrived
};

struct Reply {
  unsigned status = 200;
  std::string body;  // an error text gets its line feed and plain-text type
  bool close = false;   // "Connection: close", then close
  bool silentClose = false;  // answer as if keeping the connection, then close it
  bool hold = false;    // never answer; wait for the sender to hang up
};

class TestPeer {
 public:
  static constexpr std::size_t kKeptBodyBytes = 4 << 20;

  // The desktop's answers, unless `Override` gives one first.
  using Override = std::function<std::optional<Reply>(const RecordedRequest&)>;
  // Hears every piece of a request body as it arrives (bytes so far). True
  // ends the request there: the peer drops the rest unread until the sender
  // hangs up, records the request as incomplete and never answers it.
  using BodyHook = std::function<bool(const RecordedRequest&, std::uint64_t)>;

  // Needs a home directory to write its certificate into.
  explicit TestPeer(std::string pin);
  ~TestPeer();

  std::uint16_t Port() const { return port_; }
  const std::string& Fingerprint() const { return fingerprint_; }

  void SetOverride(Override override);
  void SetBodyHook(BodyHook hook);
  // How much of each upload body Requests() shows (at most kKeptBodyBytes);
  // request bodies of the other endpoints are kept whole.
  void SetKeptUploadBytes(std::size_t bytes) { keptUploadBytes_ = std::min(bytes, kKeptBodyBytes); }
  // Once an upload body has brought this many bytes, the peer ends its side
  // of the connection without an answer (a receiver that went away
  // mid-file) and drops what still comes; 0 never.
  void SetCutUploadsAfter(std::uint64_t bytes) { cutUploadsAfter_ = bytes; }
  // Once an upload body has brought this many bytes, the peer answers 413
  // "Content too large" at once, as the desktop does for a body over its
  // limit, and drops what still comes until the sender hangs up; 0 never.
  void SetRefuseUploadsAfter(std::uint64_t bytes) { refuseUploadsAfter_ = bytes; }
  // How every answer from now on ends its connection.
  enum class Closing { kKeepAlive, kAnnounced, kSilent };
  void SetClosing(Closing closing) { closing_ = closing; }

  std::vector<RecordedRequest> Requests() const;
  int Connections() const { return connections_; }
  // Waits until `count` connections have been served to their end; false
  // when that does not happen within `timeout`.
  bool WaitForFinishedConnections(int count, std::chrono::milliseconds timeout);
  int FailedHandshakes() const { return failedHandshakes_; }
  // Bytes read after a completed handshake, over all connections.
  std::uint64_t ApplicationBytes() const { return applicationBytes_; }
  // Bytes dropped unread after the peer had ended a request.
  std::uint64_t DroppedBytes() const { return droppedBytes_; }
  std::set<std::string> IssuedSessions() const;
  // The TLS cipher suites the connections agreed on.
  std::set<std::string> NegotiatedSuites() const;

 private:
  struct Transfer {
    std::string sessionId;
    std::string transmissionId;
    std::uint64_t size = 0;
    std::string sha256;
    std::string status = "pending";
    bool transmissionUsed = false;
  };

  void Serve();
  void ServeConnection(boost::asio::ip::tcp::socket socket, int number);
  Reply Answer(const RecordedRequest& request);
  Reply Ping(const RecordedRequest& request);
  Reply Register(const RecordedRequest& request);
  Reply Prepare(const RecordedRequest& request);
  Reply Upload(const RecordedRequest& request);
  Reply Close(const RecordedRequest& request);
  void EndBatchIfDone(const std::string& sessionId);

  std::string pin_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::string fingerprint_;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  Override override_;
  BodyHook bodyHook_;
  std::vector<RecordedRequest> requests_;
  std::set<std::string> sessions_;
  std::set<std::string> issuedSessions_;
  std::set<std::string> negotiatedSuites_;
  std::set<std::string> nonces_;
  std::map<std::string, Transfer> transfers_;  // by file identifier
  std::map<std::string, std::vector<std::string>> batches_;  // session -> file identifiers
  int transmissionsIssued_ = 0;

  std::condition_variable finishedChanged_;
  int finished_ = 0;  // guarded by mu_
  std::atomic<int> connections_{0};
  std::atomic<int> failedHandshakes_{0};
  std::atomic<std::uint64_t> applicationBytes_{0};
  std::atomic<std::uint64_t> droppedBytes_{0};
  std::atomic<std::size_t> keptUploadBytes_{kKeptBodyBytes};
  std::atomic<std::uint64_t> cutUploadsAfter_{0};
  std::atomic<std::uint64_t> refuseUploadsAfter_{0};
  std::atomic<Closing> closing_{Closing::kKeepAlive};
  std::atomic<bool> stopping_{false};
  // Each connection is served on a thread of its own, as the desktop's
  // workers do, so that a sender's parallel uploads overlap here too.
  std::set<int> openSockets_;  // guarded by mu_
  std::vector<std::thread> connectionThreads_;  // only the accepting thread
  std::thread thread_;
};

}  // namespace nivra::send::testing
