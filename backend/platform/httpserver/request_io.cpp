/*
 * Presents a parsed HTTP request to a handler, turns the handler's answer into a wire message, and
 * can run a whole connection over bytes in memory. ServePlainConnection parses headers from a
 * MemoryStream and passes each request to AnswerRequest, which wraps it in an IncomingRequest,
 * runs CallHandler and writes what AnswerMessage builds. Handlers pull the body through Read
 * calls, where zero bytes into a non-empty buffer means the end; ReadBody and LimitedReader both
 * rely on that while they enforce their limits.
 */
#include "backend/platform/httpserver/request_io.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include "backend/base/devlog/log.h"
#include "backend/base/hex.h"

namespace nivra::platform::http {
namespace {

namespace asio = boost::asio;

// Query decoding as forms have it: '+' is a space, %XX a byte.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // A '%' without two hex digits after it is kept as it stands, so "100%" survives unchanged.
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A; the loop's own step then passes the '%' and the
      // line below passes the digits.
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A connection's bytes held in memory: reads take from `input`, at most
// `readSize` bytes at a time, and end with end-of-stream; writes append to
// `output`.
class MemoryStream {
 public:
  // A `readSize` of 0 means no cap. The extra 1 keeps the cap above zero even for empty input.
  // `input` is only viewed and `output` only referenced, so both must outlive the stream.
  MemoryStream(std::string_view input, std::size_t readSize, std::string& output)
      : input_(input), readSize_(readSize == 0 ? input.size() + 1 : readSize), output_(output) {}

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (input_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    // Copies the least of the caller's room, the cap and what is left, so a small `readSize` makes
    // the parser meet headers and bodies split at many points.
    std::size_t n = asio::buffer_copy(buffers, asio::buffer(input_.data(), std::min(input_.size(), readSize_)));
    input_.remove_prefix(n);
    return n;
  }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    std::size_t n = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer part(*it);
      output_.append(static_cast<const char*>(part.data()), part.size());
      n += part.size();
    }
    return n;
  }

  // Needs no check of `ec`: appending to the string never sets it.
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    return write_some(buffers, ec);
  }

 private:
  std::string_view input_;
  std::size_t readSize_;
  std::string& output_;
};

}  // namespace

IncomingRequest::IncomingRequest(const bhttp::request<bhttp::buffer_body>& message, const std::string& remote,
                                 PacedReader& body)
    : message_(message), remote_(remote), body_(body) {
  // Only the first '?' splits the target, and the path stays percent-encoded: "/a%20b?x=1?2" gives
  // "/a%20b" and "x=1?2".
  std::string_view target(message_.target().data(), message_.target().size());
  std::size_t question = target.find('?');
  path_ = std::string(target.substr(0, question));
  if (question != std::string_view::npos) query_ = std::string(target.substr(question + 1));
}

std::string_view IncomingRequest::Method() const {
  return {message_.method_string().data(), message_.method_string().size()};
}

// Beast matches names without regard to case. An absent header gives nullopt, a present but empty
// one an empty string.
std::optional<std::string> IncomingRequest::Header(std::string_view name) const {
  auto it = message_.find(boost::beast::string_view(name.data(), name.size()));
  if (it == message_.end()) return std::nullopt;
  return std::string(it->value());
}

Response CallHandler(const Handler& handler, Request& request) {
  try {
    return handler(request);
  } catch (const std::exception& failure) {
    // The peer hears only that something failed; the log keeps what.
    constexpr devlog::Logger log{"http"};
    log.Error("a handler failed: %v", std::string_view(failure.what()));
    return Response::Text(500, "Internal server error");
  }
}

bhttp::response<bhttp::string_body> AnswerMessage(Response response, bool keepAlive) {
  bhttp::response<bhttp::string_body> message{static_cast<bhttp::status>(response.status), 11};
  if (!response.contentType.empty()) message.set(bhttp::field::content_type, response.contentType);
  // `set` replaces, so of two headers with one name the last stays, and a Content-Type listed here
  // overrides the one above.
  for (const auto& [name, value] : response.headers) message.set(name, value);
  message.body() = std::move(response.body);
  message.keep_alive(keepAlive);
  // Derives Content-Length from the body, so it must come after the body is in place.
  message.prepare_payload();
  return message;
}

// Splits before decoding, so an encoded "%26" or "%3D" inside a value is not taken for a
// separator. The first match wins: "a=1&a=2" gives "1" for "a". A missing key and a key without a
// value both give an empty string.
std::string QueryValue(std::string_view query, std::string_view key) {
  std::string_view rest(query);
  while (!rest.empty()) {
    std::size_t amp = rest.find_first_of("&");
    std::string_view pair = rest.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (Unescape(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

std::string ServePlainConnection(std::string_view input, const std::string& remote, const Handler& handler,
                                 std::size_t readSize) {
  std::string output;
  MemoryStream stream(input, readSize, output);
  // Lives across requests: bytes read beyond one request's end stay here and begin the next.
  boost::beast::flat_buffer buffer;
  std::optional<RequestParser> parser;
  for (;;) {
    ResetParser(parser);
    boost::system::error_code ec;
    bhttp::read_header(stream, buffer, *parser, ec);
    // Ends the loop at the end of input and on a malformed header alike; neither gets an answer.
    if (ec) break;
    if (!AnswerRequest(stream, buffer, *parser, remote, handler, [] { return false; })) break;
  }
  return output;
}

Result<std::string> Request::ReadBody(std::size_t limit) {
  std::string body;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    auto n = Body().Read(chunk);
    if (!n) return Fail(n.error());
    if (*n == 0) return body;
    // Checked before appending, so `body` never outgrows the limit: with a limit of 10, reads of 6
    // and 4 pass, 6 and 5 fail.
    if (body.size() + *n > limit) return Fail(ErrBodyTooLarge);
    body.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
}

Response Response::Text(unsigned status, std::string_view message) {
  Response response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = std::string(message) + "\n";
  // Keeps browsers from guessing another type, such as HTML, from the message's text.
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

Response Response::Json(unsigned status, const nlohmann::json& value) {
  Response response;
  response.status = status;
  response.contentType = "application/json";
  // `dump` throws on strings that are not valid UTF-8; inside a handler that ends as CallHandler's
  // 500.
  response.body = value.dump() + "\n";
  return response;
}

Response Response::Empty(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

Result<std::size_t> LimitedReader::Read(std::span<std::uint8_t> buffer) {
  // Answered before the probe, since an empty buffer says nothing about the body's length.
  if (buffer.empty()) return 0;
  if (remaining_ <= 0) {
    // One byte more than allowed is enough to know the body is too long.
    std::uint8_t probe = 0;
    auto n = inner_.Read({&probe, 1});
    if (!n) return n;
    // A body of exactly the allowed length ends here normally; only a further byte makes it an
    // error.
    if (*n == 0) return 0;
    return Fail(ErrBodyTooLarge);
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(buffer.size(), remaining_));
  auto n = inner_.Read(buffer.first(want));
  // Counts what arrived, not what was asked for, as reads may come up short.
  if (n) remaining_ -= static_cast<std::int64_t>(*n);
  return n;
}

}  // namespace nivra::platform::http
