// Writing a content answer to a plain HTTP/1.1 connection, as the loopback
// host and the window's media server both do: the header, then the body as
// it is read, so that no whole file is ever held. A read that fails once the
// header is out leaves the connection to be closed, so that the browser sees
// a failed load and never a short file.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "backend/platform/contenthttp/contentserve/answer.h"

namespace nivra::platform::contenthttp {

// Writes `answer` for a request of HTTP/1.`minor`; whether the connection
// may carry another request (`keepAlive` asked for and all went out).
bool WriteAnswer(boost::asio::ip::tcp::socket& socket, contentserve::Answer answer, unsigned version, bool keepAlive);

}  // namespace nivra::platform::contenthttp
