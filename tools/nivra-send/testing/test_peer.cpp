/*
 * Runs an HTTPS receiver on a loopback port, so that a sender can be tested against real sockets,
 * TLS and HTTP. One thread accepts connections and hands each to a thread of its own, which reads
 * a request, digests its body piece by piece, records it, and only then answers. Answers come from
 * the override if it gives one, else from handlers that follow a session from registration through
 * announced files and uploads to its end. The mutex guards the records, the hooks and the session
 * state; bodies are read and answers written without it, so connections overlap.
 */
#include "tools/nivra-send/testing/test_peer.h"

#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <array>
#include <limits>
#include <boost/asio/connect.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "backend/base/hex.h"
#include "backend/base/scope_guard.h"
#include "backend/platform/random/uuid.h"
#include "backend/platform/tls/certificate.h"
#include "backend/testsupport/recording_context.h"

namespace nivra::send::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Json = nlohmann::json;

// Bodies are given here without their final line feed; ServeConnection adds it when it writes the
// answer.
Reply Text(unsigned status, std::string text) { return Reply{.status = status, .body = std::move(text)}; }
Reply Object(const Json& json) { return Reply{.status = 200, .body = json.dump()}; }

// Undoes query escaping: "a%2Fb+c" becomes "a/b c". A percent sign with fewer than two characters
// after it is copied as it stands, while two that do not start a hex number make std::stoi throw.
std::string Decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      decoded.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// Splits before decoding, so an escaped "&" or "=" stays inside its value. The first of several
// equal keys wins, and a key without "=" gets an empty value: "a=1&b&a=2" gives a="1" and b="".
std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    auto end = query.find('&');
    auto pair = query.substr(0, end);
    auto equals = pair.find('=');
    if (equals != std::string_view::npos) {
      values.emplace(Decode(pair.substr(0, equals)), Decode(pair.substr(equals + 1)));
    } else if (!pair.empty()) {
      values.emplace(Decode(pair), "");
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return values;
}


// Reads and drops whatever the sender still writes until it hangs up; a
// peer that stopped reading would keep the sender's closing queued behind a
// full window.
std::uint64_t WaitForHangUp(tcp::socket& socket) {
  // This reads the TCP socket beneath TLS, so the count is of encrypted bytes, record overhead
  // included.
  std::array<char, 64 * 1024> discard{};
  boost::system::error_code ec;
  std::uint64_t dropped = 0;
  while (!ec) dropped += socket.read_some(asio::buffer(discard), ec);
  return dropped;
}

// The order of the tests matters: indexing a const JSON object needs a key that exists, and get
// needs a string.
bool NonEmptyString(const Json& object, const char* key) {
  return object.contains(key) && object[key].is_string() && !object[key].get<std::string>().empty();
}

}  // namespace

// Throws if no certificate or TLS context can be made; no thread is running by then.
TestPeer::TestPeer(std::string pin) : pin_(std::move(pin)), acceptor_(io_) {
  testsupport::RecordingContext context;
  auto config = tls::GenerateTLSConfig(context, "Nivra Desktop", {"Nivra"}, {asio::ip::make_address("127.0.0.1")});
  if (!config) throw std::runtime_error("test peer: " + config.error().Text());
  fingerprint_ = config->Fingerprint();
  auto server = config->NewServerContext();
  if (!server) throw std::runtime_error("test peer: " + server.error().Text());
  tls_ = *server;

  // Port 0 lets the system choose a free port, which is known only after bind. Listening before
  // the constructor returns means that a sender may connect at once, even if the thread has not
  // reached accept yet.
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(loopback.protocol());
  acceptor_.bind(loopback);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Started last, since Serve uses the acceptor, and its connections use the TLS context.
  thread_ = std::thread([this] { Serve(); });
}

TestPeer::~TestPeer() {
  // Set before anything is woken, so that the threads see it when their blocking calls return.
  stopping_ = true;
  {
    std::lock_guard lock(mu_);
    // Shutdown ends blocked reads and writes but leaves the descriptor open, for the stream that
    // owns it to close.
    for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes the blocking accept.
  boost::system::error_code ignored;
  tcp::socket wake(io_);
  wake.connect({asio::ip::make_address("127.0.0.1"), port_}, ignored);
  // The accepting thread has to end first, because it is the one that appends to
  // connectionThreads_.
  thread_.join();
  for (auto& thread : connectionThreads_) thread.join();
}

void TestPeer::SetOverride(Override override) {
  std::lock_guard lock(mu_);
  override_ = std::move(override);
}

// A request takes its copy of the hook once its header is read, so a body already under way keeps
// the hook it started with.
void TestPeer::SetBodyHook(BodyHook hook) {
  std::lock_guard lock(mu_);
  bodyHook_ = std::move(hook);
}

// Gives a copy, which stays unchanged while connections go on recording.
std::vector<RecordedRequest> TestPeer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// The count is a total since construction, failed handshakes included, not the number finished
// during this call. Returns false if the time runs out first.
bool TestPeer::WaitForFinishedConnections(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return finishedChanged_.wait_for(lock, timeout, [&] { return finished_ >= count; });
}

// Unlike sessions_, this set keeps sessions that have ended.
std::set<std::string> TestPeer::IssuedSessions() const {
  std::lock_guard lock(mu_);
  return issuedSessions_;
}

std::set<std::string> TestPeer::NegotiatedSuites() const {
  std::lock_guard lock(mu_);
  return negotiatedSuites_;
}

// Numbers connections from 1. A failed accept uses up a number too, but does not add to
// connections_.
void TestPeer::Serve() {
  for (int number = 1;; ++number) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    // Looked at before the error, so that the destructor's own connection is neither counted nor
    // served.
    if (stopping_) return;
    if (ec) continue;
    ++connections_;
    {
      std::lock_guard lock(mu_);
      // Entered before the connection's thread starts, so that the thread's later removal cannot
      // come first.
      openSockets_.insert(socket.native_handle());
    }
    connectionThreads_.emplace_back([this, number, socket = std::move(socket)]() mutable {
      ServeConnection(std::move(socket), number);
      std::lock_guard lock(mu_);
      ++finished_;
      finishedChanged_.notify_all();
    });
  }
}

void TestPeer::ServeConnection(tcp::socket socket, int number) {
  // Taken now, because the socket is moved into the stream on the next line.
  const int fd = socket.native_handle();
  beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls_);
  // Forgotten before the stream closes the descriptor, whose number may be
  // handed on at once.
  ScopeGuard forget([&] {
    std::lock_guard lock(mu_);
    openSockets_.erase(fd);
  });
  // Asio has OpenSSL free a record buffer whenever it runs empty: an
  // allocation per 16 KiB record, which the memory test would count.
  SSL_clear_mode(stream.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  boost::system::error_code ec;
  stream.handshake(asio::ssl::stream_base::server, ec);
  if (ec) {
    ++failedHandshakes_;
    return;
  }
  {
    std::lock_guard lock(mu_);
    negotiatedSuites_.insert(SSL_CIPHER_get_name(SSL_get_current_cipher(stream.native_handle())));
  }
  // Outlives the single request: bytes read beyond the end of one message are the start of the
  // next.
  beast::flat_buffer buffer;
  std::array<char, 64 * 1024> piece{};
  while (!stopping_) {
    RecordedRequest request;
    request.connection = number;
    http::request_parser<http::buffer_body> parser;
    // Beast's default limit for request bodies would turn away large uploads.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    const std::size_t header = http::read_header(stream, buffer, parser, ec);
    applicationBytes_ += header;
    // A sender closing a kept-alive connection between requests ends up here as well; nothing is
    // recorded.
    if (ec) return;

    const auto& message = parser.get();
    request.method = std::string(message.method_string());
    const std::string target(message.target());
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.rawQuery = target.substr(question + 1);
    request.query = ParseQuery(request.rawQuery);
    if (auto length = parser.content_length()) request.contentLength = *length;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    BodyHook hook;
    {
      std::lock_guard lock(mu_);
      // Copied so that it runs without the lock and may itself call the peer's methods that take
      // it.
      hook = bodyHook_;
    }
    // Limits only the bytes stored for inspection; digest and size still cover the whole body.
    // Bodies other than uploads are parsed from what is kept here.
    const std::size_t kept = request.path == "/api/v1/upload" ? keptUploadBytes_.load() : kKeptBodyBytes;
    bool dropRest = false;
    while (!parser.is_done()) {
      // The parser moves the pointer and lowers the size as it fills the piece, so both are set
      // anew each round.
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      http::read(stream, buffer, parser, ec);
      // Means only that the piece is full and more body follows. A body of 100 KiB gives 65536
      // bytes with this code, then 36864 without it.
      if (ec == http::error::need_buffer) ec = {};
      const std::size_t got = piece.size() - parser.get().body().size;
      applicationBytes_ += got;
      EVP_DigestUpdate(digest.get(), piece.data(), got);
      // The inner minimum keeps the unsigned subtraction from wrapping. With a limit of 100, 80
      // bytes kept and 50 new ones, 20 are added; after that, none.
      const std::size_t keep = std::min(got, kept - std::min(kept, request.body.size()));
      request.body.append(piece.data(), keep);
      request.bodySize += got;
      // A request the peer ends early is recorded before the rest is
      // dropped, so that it is in the list before anything the sender does
      // after giving up on it.
      const bool isUpload = request.path == "/api/v1/upload";
      // The hook sees the size with this piece included and goes before the two limits. At most
      // one of the three ends the request, and a limit of 0 is off.
      if (got > 0 && hook && hook(request, request.bodySize)) {
        dropRest = true;
      } else if (const std::uint64_t cut = cutUploadsAfter_; cut > 0 && isUpload && request.bodySize >= cut) {
        // The end of the stream reaches the sender's read of the answer
        // while its write is still going.
        boost::system::error_code ignored;
        // Closes the sending half alone, beneath TLS and without its closing message; the
        // receiving half stays open to be drained.
        stream.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
        dropRest = true;
      } else if (const std::uint64_t refuse = refuseUploadsAfter_; refuse > 0 && isUpload &&
                                                                  request.bodySize >= refuse) {
        http::response<http::string_body> refusal{http::status::payload_too_large, 11};
        refusal.set(http::field::content_type, "text/plain; charset=utf-8");
        refusal.body() = "Content too large\n";
        refusal.keep_alive(false);
        refusal.prepare_payload();
        boost::system::error_code ignored;
        // Sent while the sender may still be writing its body; a failure is ignored because the
        // connection is ending anyway.
        http::write(stream, refusal, ignored);
        dropRest = true;
      }
      if (ec || dropRest) break;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
    unsigned length = 0;
    EVP_DigestFinal_ex(digest.get(), sum.data(), &length);
    // For a request cut short this is the digest of the part that arrived.
    request.bodySha256 = HexLower(ByteView(sum.data(), length));
    request.complete = !ec && !dropRest && parser.is_done();
    {
      std::lock_guard lock(mu_);
      // Recorded before the answer is written, so a test that has seen the answer also finds the
      // request.
      requests_.push_back(request);
    }
    if (dropRest) {
      droppedBytes_ += WaitForHangUp(stream.next_layer());
      return;
    }
    if (!request.complete) return;

    Reply reply = Answer(request);
    // The peer-wide setting can add a closing to a reply but not take away one the reply asks for.
    reply.close = reply.close || closing_ == Closing::kAnnounced;
    reply.silentClose = reply.silentClose || closing_ == Closing::kSilent;
    if (reply.hold) {
      // The sender gives up first; its closing ends this read.
      char byte;
      stream.read_some(asio::buffer(&byte, 1), ec);
      return;
    }
    http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
    // The content type follows from the first character, so an override's JSON body needs no flag.
    const bool isJson = !reply.body.empty() && (reply.body.front() == '{' || reply.body.front() == '[');
    if (isJson) {
      response.set(http::field::content_type, "application/json");
      response.body() = reply.body + "\n";
    } else if (!reply.body.empty()) {
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.set("X-Content-Type-Options", "nosniff");
      response.body() = reply.body + "\n";
    }
    // A silent close is left out here on purpose: the answer promises to keep the connection,
    // which is then shut below, and the sender gets no warning from the headers.
    response.keep_alive(!reply.close && message.keep_alive());
    // Comes after the body is set, since it derives Content-Length from it.
    response.prepare_payload();
    http::write(stream, response, ec);
    if (ec || reply.close || reply.silentClose || !message.keep_alive()) {
      stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
  }
}

// An override that returns nothing falls through to the handlers; one that replies leaves sessions
// and transfers untouched.
Reply TestPeer::Answer(const RecordedRequest& request) {
  Override override;
  {
    std::lock_guard lock(mu_);
    override = override_;
  }
  if (override) {
    if (auto reply = override(request)) return *reply;
  }
  // Held for the whole handler, so the handlers and EndBatchIfDone change shared state without
  // locking themselves.
  std::lock_guard lock(mu_);
  if (request.path == "/api/v1/ping") return Ping(request);
  if (request.path == "/api/v1/register") return Register(request);
  if (request.path == "/api/v1/prepare-upload") return Prepare(request);
  if (request.path == "/api/v1/upload") return Upload(request);
  if (request.path == "/api/v1/close-connection") return Close(request);
  return Text(404, "404 page not found");
}

Reply TestPeer::Ping(const RecordedRequest& request) {
  if (request.method != "POST") return Text(405, "");
  return Object({{"status", "ok"}});
}

Reply TestPeer::Register(const RecordedRequest& request) {
  if (request.method != "POST") return Text(405, "");
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so is
  // answered with 400.
  auto body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Text(400, "Invalid request format");
  // The nonce need only be present here; Prepare and Upload also remember theirs and refuse a
  // repeat.
  if (!NonEmptyString(body, "pin") || !NonEmptyString(body, "nonce")) return Text(400, "Missing required parameters");
  if (body["pin"] != pin_) return Text(401, "Invalid PIN");
  auto id = platform::NewUUID();
  sessions_.insert(*id);
  issuedSessions_.insert(*id);
  return Object({{"sessionId", *id}});
}

Reply TestPeer::Prepare(const RecordedRequest& request) {
  if (request.method != "POST") return Text(405, "Method not allowed");
  auto body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !NonEmptyString(body, "sessionId") || !NonEmptyString(body, "nonce") ||
      !body.contains("title") || !body["title"].is_string() || !body.contains("files") || !body["files"].is_array() ||
      body["files"].empty()) {
    return Text(400, "Invalid request format");
  }
  // All entries are checked before any is stored, so a refused announcement leaves no partial
  // batch behind.
  for (const auto& file : body["files"]) {
    if (!file.is_object() || !NonEmptyString(file, "id") || !NonEmptyString(file, "fileName") ||
        !NonEmptyString(file, "fileType") || !NonEmptyString(file, "sha256") || !file.contains("size") ||
        !file["size"].is_number_integer() || file["size"].get<std::int64_t>() == 0) {
      return Text(400, "Invalid request format");
    }
  }
  // The nonce is used up even if the session turns out to be unknown, so a new try needs a fresh
  // one.
  if (!nonces_.insert(body["nonce"].get<std::string>()).second) return Text(400, "Invalid request format");
  const std::string session = body["sessionId"];
  if (!sessions_.contains(session)) return Text(401, "Invalid session ID");

  Json files = Json::array();
  // A second announcement in the same session adds to its batch instead of replacing it.
  auto& batch = batches_[session];
  for (const auto& file : body["files"]) {
    // Characters that only survive the trip when the sender escapes them.
    const std::string transmission = "t " + std::to_string(++transmissionsIssued_) + "/+&=?%" + *platform::NewUUID();
    // An id announced again replaces its earlier transfer, along with the transmission id that
    // went with it.
    transfers_[file["id"]] = Transfer{.sessionId = session,
                                      .transmissionId = transmission,
                                      .size = file["size"].get<std::uint64_t>(),
                                      .sha256 = file["sha256"],
                                      .status = "pending",
                                      .transmissionUsed = false};
    batch.push_back(file["id"]);
    files.push_back({{"id", file["id"]}, {"transmissionId", transmission}});
  }
  return Object({{"files", files}});
}

Reply TestPeer::Upload(const RecordedRequest& request) {
  if (request.method != "PUT") return Text(405, "Method not allowed");
  auto value = [&](const char* key) {
    auto found = request.query.find(key);
    // A missing parameter reads as empty, so both cases get the same refusal.
    return found == request.query.end() ? std::string() : found->second;
  };
  const std::string session = value("sessionId"), transmission = value("transmissionId"), fileId = value("fileId");
  if (session.empty() || transmission.empty() || fileId.empty()) return Text(400, "Missing required parameters");
  auto transfer = transfers_.find(fileId);
  // Also the answer for a file whose batch has ended or whose session was closed, since its
  // transfer is erased then. This comes before the nonce is stored.
  if (transfer == transfers_.end()) return Text(404, "Transfer not found");
  if (value("nonce").empty() || !nonces_.insert(value("nonce")).second) return Text(400, "Invalid request");
  if (!sessions_.contains(session) || transfer->second.sessionId != session) return Text(401, "Invalid session");
  // Reached only while the batch is open: with two files, repeating the first gives 409 until the
  // second is done, then 404.
  if (transfer->second.status == "completed") return Text(409, "Transfer already completed");
  if (transfer->second.transmissionId != transmission || transfer->second.transmissionUsed) {
    return Text(401, "Invalid transmission ID");
  }
  // Spent before the content is judged, so a retry after a hash mismatch is refused with 401.
  transfer->second.transmissionUsed = true;
  Reply reply;
  // A truncated body fails here, as its digest differs. The size test below catches a right digest
  // announced with a wrong size.
  if (request.bodySha256 != transfer->second.sha256) {
    reply = Text(406, "File hash mismatch");
  } else if (request.bodySize != transfer->second.size) {
    reply = Text(500, "Failed to store file");
  } else {
    reply = Object({{"success", true}});
  }
  transfer->second.status = reply.status == 200 ? "completed" : "failed";
  // May erase the transfer, so the iterator must not be used after this; the reply is already
  // complete.
  EndBatchIfDone(session);
  return reply;
}

// A failed file counts as done, so a batch of one stored and one failed file ends here, and its
// session with it. A later close then gets 401.
void TestPeer::EndBatchIfDone(const std::string& sessionId) {
  auto batch = batches_.find(sessionId);
  if (batch == batches_.end()) return;
  for (const auto& fileId : batch->second) {
    auto transfer = transfers_.find(fileId);
    if (transfer != transfers_.end() && transfer->second.status == "pending") return;
  }
  for (const auto& fileId : batch->second) transfers_.erase(fileId);
  batches_.erase(batch);
  sessions_.erase(sessionId);
}

// Works with or without an announced batch. An upload whose body is still arriving is judged only
// afterwards and then finds its transfer gone.
Reply TestPeer::Close(const RecordedRequest& request) {
  if (request.method != "POST") return Text(405, "Method not allowed");
  auto body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Text(400, "Invalid request");
  if (!NonEmptyString(body, "sessionId")) return Text(400, "No sessionID");
  const std::string session = body["sessionId"];
  if (!sessions_.contains(session)) return Text(401, "Invalid session ID");
  if (auto batch = batches_.find(session); batch != batches_.end()) {
    for (const auto& fileId : batch->second) transfers_.erase(fileId);
    batches_.erase(batch);
  }
  sessions_.erase(session);
  return Object({{"success", true}});
}

}  // namespace nivra::send::testing
