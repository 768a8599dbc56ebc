// One request of a connection once its headers are in: the body as a stream
// in the handler's own buffers, the handler's call, and the answer. The same
// code serves TLS connections on a worker and the plain bytes of
// ServePlainConnection; it blocks on its stream throughout.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backend/platform/httpserver/https_server.h"
#include "backend/platform/httpserver/server_limits.h"

namespace nivra::platform::http {

namespace bhttp = boost::beast::http;
using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

// A parser for the next request, with the header limit set.
inline void ResetParser(std::optional<RequestParser>& parser) {
  parser.emplace();
  parser->header_limit(kHeaderLimit);
  // Body limits are the handlers' to set. (An empty optional would compare
  // below every Content-Length in this Beast and refuse them all.)
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
}

// The body of one request: with a Content-Length it is read straight from the
// connection's stream into the caller's buffer; a chunked body goes through
// the parser.
template <typename Stream>
class BodyStream final : public Reader {
 public:
  BodyStream(Stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser)
      : stream_(stream), buffer_(buffer), parser_(parser) {
    if (parser_.chunked()) {
      chunked_ = true;
    } else {
      remaining_ = parser_.content_length().value_or(0);
    }
  }

  Result<std::size_t> Read(std::span<std::uint8_t> out) override {
    if (failed_) return Fail(*failed_);
    if (out.empty()) return 0;
    return chunked_ ? ReadChunked(out) : ReadSized(out);
  }

  bool Complete() const { return !failed_ && (chunked_ ? parser_.is_done() : remaining_ == 0); }

  // Reads and drops what is left, when that is little.
  bool Drain() {
    if (Complete()) return true;
    if (failed_ || (!chunked_ && remaining_ > kDrainLimit)) return false;
    std::vector<std::uint8_t> scratch(16 * 1024);
    std::uint64_t drained = 0;
    while (!Complete() && drained <= kDrainLimit) {
      auto n = Read(scratch);
      if (!n) return false;
      drained += *n;
    }
    return Complete();
  }

 private:
  Result<std::size_t> ReadSized(std::span<std::uint8_t> out) {
    namespace asio = boost::asio;
    if (remaining_ == 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
    std::size_t n = 0;
    if (buffer_.size() > 0) {
      n = asio::buffer_copy(asio::buffer(out.data(), want), buffer_.data());
      buffer_.consume(n);
    } else {
      boost::system::error_code ec;
      n = stream_.read_some(asio::buffer(out.data(), want), ec);
      if (ec) return Failed("read body: " + ec.message());
    }
    remaining_ -= n;
    return n;
  }

  Result<std::size_t> ReadChunked(std::span<std::uint8_t> out) {
    while (!parser_.is_done()) {
      parser_.get().body().data = out.data();
      parser_.get().body().size = out.size();
      boost::system::error_code ec;
      bhttp::read_some(stream_, buffer_, parser_, ec);
      if (ec && ec != bhttp::error::need_buffer) return Failed("read body: " + ec.message());
      std::size_t n = out.size() - parser_.get().body().size;
      if (n > 0) return n;
    }
    return 0;
  }

  Result<std::size_t> Failed(std::string text) {
    failed_ = Error(std::move(text));
    return Fail(*failed_);
  }

  Stream& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool chunked_ = false;
  std::uint64_t remaining_ = 0;
  std::optional<Error> failed_;
};

class IncomingRequest final : public Request {
 public:
  IncomingRequest(const bhttp::request<bhttp::buffer_body>& message, const std::string& remote, Reader& body);

  std::string_view Method() const override;
  std::string_view Path() const override { return path_; }
  std::string_view RemoteAddress() const override { return remote_; }
  std::optional<std::string> Header(std::string_view name) const override;
  std::string Query(std::string_view key) const override { return QueryValue(query_, key); }
  Reader& Body() override { return body_; }

 private:
  const bhttp::request<bhttp::buffer_body>& message_;
  const std::string& remote_;
  std::string path_;
  std::string query_;
  Reader& body_;
};

// The handler's answer, or 500 when it threw: a handler's fault must cost
// this request, not the whole program.
Response CallHandler(const Handler& handler, Request& request);

// The answer as it goes on the wire.
bhttp::response<bhttp::string_body> AnswerMessage(Response response, bool keepAlive);

// Runs the handler on the request whose headers `parser` holds and writes
// its answer. Returns whether the connection can carry another request: the
// request asked for that, its body was read (or drained) to the end, the
// answer went out and `closing` was false when it was written.
template <typename Stream, typename Closing>
bool AnswerRequest(Stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
                   const std::string& remote, const Handler& handler, const Closing& closing) {
  BodyStream<Stream> body(stream, buffer, parser);
  IncomingRequest request(parser.get(), remote, body);
  Response response = CallHandler(handler, request);

  bool keepAlive = parser.get().keep_alive() && body.Drain() && !closing();
  auto message = AnswerMessage(std::move(response), keepAlive);
  boost::system::error_code ec;
  bhttp::write(stream, message, ec);
  if constexpr (requires { stream.LingeringClose(); }) {
    if (!ec && !body.Complete()) stream.LingeringClose();
  }
  return !ec && keepAlive;
}

}  // namespace nivra::platform::http
