// One HTTPS connection to the receiver at a time, pinned to the fingerprint
// of the receiver's certificate, kept alive across requests and made anew
// when the receiver closes it.
//
// Everything runs on the caller's thread: each operation starts its
// asynchronous steps and runs the I/O context until they finish or their
// time runs out. Other work on the same context (a signal set that calls
// Interrupt) runs in the meantime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <nlohmann/json.hpp>

#include "tools/nivra-send/piece_reader.h"

#include "backend/utils/genericutil/error.h"
#include "backend/utils/genericutil/file.h"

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
  // and so does everything after, until Resume.
  void Interrupt();
  void Resume();

  // How many connections were made, the current one included.
  int ConnectionsMade() const { return connectionsMade_; }

 private:
  using Stream = boost::beast::ssl_stream<boost::asio::ip::tcp::socket>;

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

  Status Open();
  Status EnsureOpen();
  void Close();
  bool VerifyCertificate(bool preverified, boost::asio::ssl::verify_context& context);
  void RunUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout);
  Error Failure(const Error& kind, std::string_view during, boost::system::error_code ec) const;
  bool IsStale(bool reused, const Error& failure) const;
  Result<Response> TakeResponse(bool reusable);

  boost::asio::io_context& io_;
  Peer peer_;
  std::chrono::milliseconds connectTimeout_;
  boost::asio::ssl::context tls_;
  std::unique_ptr<Stream> stream_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer timer_;
  int timerWaits_ = 0;
  unsigned generation_ = 0;
  bool timedOut_ = false;
  bool interrupted_ = false;
  int exchanges_ = 0;  // answered requests on the current connection
  int connectionsMade_ = 0;
  std::string presentedFingerprint_;
  Operation write_;
  Operation read_;
  std::optional<boost::beast::http::request<boost::beast::http::string_body>> request_;
  std::optional<boost::beast::http::request<boost::beast::http::empty_body>> uploadRequest_;
  std::optional<boost::beast::http::request_serializer<boost::beast::http::empty_body>> uploadHeader_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
  // The upload's pieces. A write still under way reads from its buffers, so
  // it goes only once Close has let every pending operation finish, or once
  // an upload ended with nothing pending.
  std::unique_ptr<PieceReader> pieces_;
};

}  // namespace nivra::send
