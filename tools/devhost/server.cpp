/*
 * Answers HTTP requests for the embedded page, its runtime script, bridge calls, the event stream
 * and stored files, using blocking sockets. The constructor fills one shared state, Listen adds
 * the bound port, and Serve passes that state as const to a detached thread for each connection,
 * so Listen must have succeeded before Serve is called. Each thread reads one request at a time,
 * checks its Host header and chooses a handler by path. An event stream keeps its connection until
 * it ends, while the other handlers may leave it open for a further request.
 */
#include "tools/devhost/server.h"

#include <chrono>
#include <string_view>
#include <thread>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "backend/base/secure_memory.h"
#include "backend/platform/bridge/page_call.h"
#include "backend/platform/contenthttp/write_answer.h"
#include "backend/platform/embed/page_request.h"
#include "tools/devhost/http_transport_js.h"

namespace nivra::devhost {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;

const Error ErrListen{"cannot listen"};

constexpr std::string_view kRuntimePath = "/bridge/runtime.js";
// The longest a stream stays silent, and so also the longest its thread sleeps before its next
// write can show that the client is gone.
constexpr auto kKeepAlive = std::chrono::seconds(15);

// The body of a call may hold the password: its storage, and that of the
// connection's read buffer, is wiped whenever it is freed.
using WipingBody = http::basic_string_body<char, std::char_traits<char>, WipingAllocator<char>>;
using ReadBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;
using Request = http::request<WipingBody>;
using Response = http::response<http::string_body>;

}  // namespace

// Connection threads read this without a lock. That holds because the last write, the port in
// Listen, comes before Serve starts the first thread; changing a field later would be a data race.
// The binder's call and the content handler run on several threads at once, so they need their own
// locking.
struct Server::Shared {
  platform::bridge::Binder binder;
  // A view and not a copy: the files must outlive every connection thread.
  std::span<const platform::EmbeddedFile> page;
  std::shared_ptr<EventHub> events;
  ContentHandler content;
  std::string runtimeScript;
  platform::PageDocument document;  // index.html with the runtime script in front of the page's own
  std::uint16_t port = 0;
};

namespace {

Response Answer(const Server::Shared& shared, const Request& req, http::status status, std::string_view contentType,
                std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, contentType);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Content-Security-Policy", shared.document.contentSecurityPolicy);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  res.prepare_payload();
  return res;
}

Response JsonAnswer(const Server::Shared& shared, const Request& req, http::status status, const json& body) {
  return Answer(shared, req, status, "application/json", platform::bridge::Dump(body));
}

// Only names of this host are accepted, so a page of another site that gets
// a name resolved to 127.0.0.1 cannot reach the bridge.
bool HostAllowed(const Server::Shared& shared, const Request& req) {
  // The match is exact, port included: with port 40123, "localhost:40123" passes, while
  // "localhost" alone does not. A missing Host header reads as empty and is refused.
  const std::string port = std::to_string(shared.port);
  const std::string_view host = req[http::field::host];
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

Response HandleCall(const Server::Shared& shared, const Request& req) {
  if (req.method() != http::verb::post) {
    return JsonAnswer(shared, req, http::status::method_not_allowed, {{"error", "use POST"}});
  }
  const std::string_view type = req[http::field::content_type];
  // A browser sends this content type across origins only after a preflight OPTIONS request, which
  // the method check above answers with 405. A prefix match lets "application/json; charset=utf-8"
  // through.
  if (!type.starts_with("application/json")) {
    return JsonAnswer(shared, req, http::status::unsupported_media_type, {{"error", "the body must be application/json"}});
  }
  const auto call = platform::bridge::PageCall::Parse(req.body());
  if (!call) {
    return JsonAnswer(shared, req, http::status::bad_request,
                      {{"error", R"(the body must be {"method": NAME, "args": [...]})"}});
  }
  // The status is 200 even when the operation itself fails, since the whole Result goes to
  // AnswerJson; the error statuses above mean that no operation ran.
  return JsonAnswer(shared, req, http::status::ok,
                    platform::bridge::AnswerJson(shared.binder.call(call->Method(), call->Args())));
}

Response HandlePage(const Server::Shared& shared, const Request& req) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return Answer(shared, req, http::status::method_not_allowed, "text/plain; charset=utf-8", "method not allowed\n");
  }
  const std::string_view target = req.target();
  Response res;
  // Compared with the whole target, so a query after the script's path makes this an ordinary page
  // lookup.
  if (target == kRuntimePath) {
    res = Answer(shared, req, http::status::ok, "text/javascript; charset=utf-8", shared.runtimeScript);
  } else if (const auto* file = platform::ResolvePageRequest(shared.page, target); file == nullptr) {
    res = Answer(shared, req, http::status::not_found, "text/plain; charset=utf-8", "not found\n");
  } else if (file->path == "/index.html") {
    // Sends the prepared document instead of the embedded bytes, which lack the runtime script's
    // tag.
    res = Answer(shared, req, http::status::ok, file->contentType, shared.document.html);
  } else {
    res = Answer(shared, req, http::status::ok, file->contentType, std::string(file->Text()));
  }
  // HEAD is built like GET and then loses its body: a 1200-byte file gives Content-Length 1200 and
  // no content.
  if (req.method() == http::verb::head) {
    const auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
  }
  return res;
}

// Holds the connection until the client goes away, writing each event as it
// comes and a comment now and then, which is how a closed client is noticed.
void StreamEvents(const Server::Shared& shared, tcp::socket& socket) {
  // Subscribing comes before the head is written, so a client that has seen ": subscribed" misses
  // no event broadcast after that.
  auto subscription = shared.events->Subscribe();
  std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "Connection: close\r\n"
      "\r\n"
      ": subscribed\n\n";
  beast::error_code ec;
  asio::write(socket, asio::buffer(head), ec);
  while (!ec) {
    auto next = subscription->Next(kKeepAlive);
    const std::string text = next ? std::move(*next) : std::string(": keep-alive\n\n");
    // The first write after a client closes can still succeed, so noticing it may take one more
    // event or keep-alive.
    asio::write(socket, asio::buffer(text), ec);
  }
  // The hub shares ownership of the subscription, which would otherwise outlive the stream in its
  // set.
  shared.events->Unsubscribe(subscription);
}

// A stored file's content (see contenthttp::WriteAnswer); whether the
// connection may serve another request.
bool ServeContent(const Server::Shared& shared, tcp::socket& socket, const Request& req, std::string_view path) {
  const std::string method(req.method_string());
  contentserve::Answer answer =
      shared.content ? shared.content(method, path, req[http::field::range]) : contentserve::Refusal(404);
  return platform::contenthttp::WriteAnswer(socket, std::move(answer), req.version(), req.keep_alive());
}

void Session(std::shared_ptr<const Server::Shared> shared, tcp::socket socket) {
  ReadBuffer buffer;
  beast::error_code ec;
  // The parser is new in each round because it takes a single message; the buffer stays, since a
  // read may already have taken in the start of the next request.
  for (;;) {
    http::request_parser<WipingBody> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(1024 * 1024);
    http::read(socket, buffer, parser, ec);
    // A client's close, a header above 16 KiB and a body above 1 MiB all end here, without a
    // response.
    if (ec) break;
    Request req = parser.release();
    // Checked before any routing, so it covers the event stream and stored files as well as calls.
    if (!HostAllowed(*shared, req)) {
      http::write(socket, Answer(*shared, req, http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n"), ec);
      break;
    }
    // Drops the query: "/bridge/call?x=1" becomes "/bridge/call". The result points into req,
    // which must stay alive while it is used.
    const std::string_view path = req.target().substr(0, req.target().find('?'));
    if (path == "/bridge/events" && req.method() == http::verb::get) {
      StreamEvents(*shared, socket);
      break;
    }
    if (path.starts_with("/files/")) {
      buffer.shrink_to_fit();
      // ServeContent writes its answer to the socket itself, so this branch must not reach the
      // write below.
      if (!ServeContent(*shared, socket, req, path)) break;
      continue;
    }
    Response res = path == "/bridge/call" ? HandleCall(*shared, req) : HandlePage(*shared, req);
    // The bytes of the request stay behind in the buffer's storage; moving
    // what is left of it into storage of its own wipes the old.
    buffer.shrink_to_fit();
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

Server::Server(platform::bridge::Binder binder, std::span<const platform::EmbeddedFile> page,
               std::shared_ptr<EventHub> events, ContentHandler content)
    : shared_(std::make_shared<Shared>()) {
  shared_->content = std::move(content);
  const platform::EmbeddedFile* transport = platform::FindFile(transportjs::Files(), "/http_transport.js");
  // Reads binder.operations, so it must run before the binder is moved into the shared state.
  // Operations added later would not be in the script.
  shared_->runtimeScript = platform::bridge::RuntimeScript(transport->Text(), binder.operations);
  shared_->binder = std::move(binder);
  shared_->page = page;
  shared_->events = std::move(events);
  const platform::EmbeddedFile* index = platform::FindFile(page, "/index.html");
  shared_->document =
      platform::PreparePageDocument(index ? index->Text() : "<!doctype html><head><title>no page</title>",
                                    platform::NewStyleNonce(), "<script src=\"" + std::string(kRuntimePath) + "\"></script>");
}

Result<std::uint16_t> Server::Listen(std::uint16_t port) {
  beast::error_code ec;
  const tcp::endpoint endpoint{asio::ip::make_address_v4("127.0.0.1"), port};
  acceptor_.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec still holds the first failure when
  // it is reported.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Fail(Error::Describe(ErrListen, "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message()));
  }
  // Asks the socket, because a requested port of 0 is replaced by the one the system picked, and
  // HostAllowed needs that real number.
  shared_->port = acceptor_.local_endpoint().port();
  return shared_->port;
}

void Server::Serve() {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket{io_};
    acceptor_.accept(socket, ec);
    if (ec) continue;
    // The thread's own shared_ptr keeps the state alive, but its socket still depends on io_, so
    // the Server must outlive all sessions.
    std::thread(Session, std::shared_ptr<const Shared>(shared_), std::move(socket)).detach();
  }
}

}  // namespace nivra::devhost
