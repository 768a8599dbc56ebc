// One HTTPS connection to the receiver at a time, pinned to the fingerprint
// of the receiver's certificate, kept alive across requests and made anew
// when the receiver closes it.
//
// Everything runs on the caller's thread: each operation drives its TLS
// channel as far as the socket allows and runs the I/O context while it
// waits for the socket, until the operation is done or its time runs out.
// Other work on the same context (a signal set, or an interruption posted
// from another thread) runs in the meantime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include "tools/nivra-send/tls_channel.h"

#include "backend/base/error.h"
#include "backend/base/file.h"

namespace nivra::send {

inline const Error ErrConnect{"cannot connect to the receiver"};
inline const Error ErrHandshake{"TLS handshake with the receiver failed"};
inline const Error ErrFingerprint{"the receiver's certificate does not match the fingerprint"};
inline const Error ErrTimeout{"the receiver did not answer in time"};
inline const Error ErrConnectionLost{"the connection to the receiver was lost"};
inline const Error ErrInterrupted{"interrupted"};
inline const Error ErrFileChanged{"the file changed while it was being sent"};

struct Response {
  unsigned status = 0;
  std::string body;
};

struct UploadTimeouts {
  // For each piece of the body to go out; a receiver that stops reading for
  // this long is given up.
  std::chrono::milliseconds piece{std::chrono::seconds(60)};
  // From the last byte of the body to the answer: the receiver checks and
  // seals the file in between.
  std::chrono::milliseconds answer{std::chrono::minutes(5)};
};

class Connection {
 public:
  struct Peer {
    std::string address;
    std::uint16_t port = 0;
    std::string fingerprint;  // lower-case hexadecimal
  };

  Connection(boost::asio::io_context& io, Peer peer, std::chrono::milliseconds connectTimeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // POSTs a JSON body and reads the answer, all within `timeout`. The body
  // is made anew for each attempt: a kept-alive connection that the receiver
  // had closed in the meantime is replaced and the request sent once more.
  Result<Response> Post(std::string_view path, const std::function<Result<nlohmann::json>()>& makeBody,
                        std::chrono::milliseconds timeout);

  // PUTs the first `size` bytes of `file` as the body of the request made by
  // `makeTarget`, streamed in pieces; `progress` hears the bytes sent so far.
  // An answer that comes before the body is complete ends the upload.
  Result<Response> Put(const std::function<Result<std::string>()>& makeTarget, File& file, std::uint64_t size,
                       const std::function<void(std::uint64_t)>& progress, const UploadTimeouts& timeouts);

  // Closes the connection at once; what is pending fails with ErrInterrupted,
  // and so does everything after, until Resume. Only from the thread that
  // runs the I/O context.
  void Interrupt();
  void Resume();

  // How many connections were made, the current one included.
  int ConnectionsMade() const { return connectionsMade_; }

 private:
  using Clock = std::chrono::steady_clock;
  using Step = TlsChannel::Step;

  struct Operation {
    bool pending = false;
    boost::system::error_code ec;
  };
  struct Completion {
    Operation* operation;
    void operator()(boost::system::error_code ec, std::size_t = 0) const {
      operation->pending = false;
      operation->ec = ec;
    }
  };
  Completion Start(Operation& operation);

  // Beast's synchronous stream over the channel, for reading answers: each
  // wait for the socket runs the I/O context until `readDeadline_`.
  struct AnswerStream {
    Connection* connection;
    template <typename MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        boost::asio::mutable_buffer buffer(*it);
        if (buffer.size() > 0) return connection->ReadSome(buffer, ec);
      }
      ec = {};
      return 0;
    }
    template <typename MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers) {
      boost::system::error_code ec;
      const std::size_t n = read_some(buffers, ec);
      if (ec) throw boost::system::system_error(ec);
      return n;
    }
  };

  Status Open();
  Status EnsureOpen();
  void Close();
  // Ends the connection's traffic without giving its descriptor back, so
  // that nothing else can be handed the same number while a call still
  // holds it; Close gives it back.
  void Abort();
  static int VerifyCertificate(int preverified, X509_STORE_CTX* store);
  void RunUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout);
  // Waits until the socket is ready for what `step` wants.
  boost::system::error_code Await(Step step, Clock::time_point deadline);
  // Repeats `attempt` until it is done, waiting for the socket in between.
  boost::system::error_code Drive(const std::function<Step()>& attempt, Clock::time_point deadline);
  // Hands all of `data` to the channel; Flush sends what it gathered.
  boost::system::error_code WriteRecords(std::string_view data, Clock::time_point deadline);
  boost::system::error_code Flush(Clock::time_point deadline);
  std::size_t ReadSome(boost::asio::mutable_buffer out, boost::system::error_code& ec);
  boost::system::error_code ReadAnswer(Clock::time_point deadline);
  // One piece of an upload's body out, listening for an early answer; true
  // when the answer came (or the receiver hung up) before it was all out.
  bool SendPiece(std::span<const std::uint8_t> piece, Clock::time_point deadline, boost::system::error_code& ec);
  // Repeats `attempt` (given how much of `length` is `done`, it says how
  // much more it `took`) until `length` is done or an attempt takes nothing,
  // waiting for the socket in between and listening for an early answer
  // meanwhile; true when the answer came first.
  bool Pump(const std::function<Step(std::size_t done, std::size_t& taken)>& attempt, std::size_t length,
            std::size_t& done, Clock::time_point deadline, boost::system::error_code& ec);
  bool CheckForAnswer(boost::system::error_code& ec);
  Error Failure(const Error& kind, std::string_view during, boost::system::error_code ec) const;
  bool IsStale(bool reused, const Error& failure) const;
  Result<Response> TakeResponse(bool reusable);

  boost::asio::io_context& io_;
  Peer peer_;
  std::chrono::milliseconds connectTimeout_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_;
  std::optional<boost::asio::ip::tcp::socket> socket_;
  std::unique_ptr<TlsChannel> channel_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer timer_;
  int timerWaits_ = 0;
  unsigned generation_ = 0;
  bool timedOut_ = false;
  bool interrupted_ = false;
  int exchanges_ = 0;  // answered requests on the current connection
  int connectionsMade_ = 0;
  std::string presentedFingerprint_;
  Clock::time_point readDeadline_{};
  Operation write_;
  Operation read_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
};

}  // namespace nivra::send
