/*
 * Sends a planned answer with blocking writes, the header first and then the body in chunks of up
 * to 256 KiB. The result is false as soon as a part fails to go out, and the caller must then not
 * reuse the connection.
 */
#include "backend/platform/contenthttp/write_answer.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <vector>

#include "backend/base/secure_memory.h"

namespace nivra::platform::contenthttp {

namespace http = boost::beast::http;

bool WriteAnswer(boost::asio::ip::tcp::socket& socket, contentserve::Answer answer, unsigned version, bool keepAlive) {
  // Beast serialises only the header here; the body follows by hand, and its Content-Length comes
  // from the answer's own headers.
  http::response<http::empty_body> res{static_cast<http::status>(answer.status), version};
  for (const auto& header : answer.headers) res.set(header.name, header.value);
  res.keep_alive(keepAlive);
  http::response_serializer<http::empty_body> head{res};
  boost::beast::error_code ec;
  http::write_header(socket, head, ec);
  if (ec) return false;
  if (answer.body) {
    std::vector<std::uint8_t> buffer(256 << 10);
    std::int64_t sent = 0;
    bool whole = true;
    while (sent < answer.length) {
      auto read = answer.body->Read(buffer);
      // An end of data before answer.length also counts as failure: the client still expects the
      // promised bytes and would take the next response for them.
      if (!read || *read == 0) {
        whole = false;
        break;
      }
      boost::asio::write(socket, boost::asio::buffer(buffer.data(), *read), ec);
      if (ec) {
        whole = false;
        break;
      }
      sent += static_cast<std::int64_t>(*read);
    }
    // Plaintext of the vault does not stay behind in a freed buffer.
    SecureZeroMemory(buffer.data(), buffer.size());
    if (!whole) return false;
  }
  return keepAlive;
}

}  // namespace nivra::platform::contenthttp
