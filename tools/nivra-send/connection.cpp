#include "tools/nivra-send/connection.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "backend/utils/tls/certificate.h"
#include "tools/nivra-send/batch.h"

namespace nivra::send {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "nivra-send/0.1";
// Answers are small JSON objects or one line of text.
constexpr std::uint64_t kAnswerLimit = 1 << 20;
// After a failed write the answer may still be on its way (a receiver that
// refused the upload early), but it is not waited for long.
constexpr std::chrono::milliseconds kAnswerGrace{2000};

std::string HostHeader(const Connection::Peer& peer) {
  error_code ec;
  const auto address = asio::ip::make_address(peer.address, ec);
  const std::string host = !ec && address.is_v6() ? "[" + peer.address + "]" : peer.address;
  return host + ":" + std::to_string(peer.port);
}

std::chrono::milliseconds Remaining(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

Connection::Connection(asio::io_context& io, Peer peer, std::chrono::milliseconds connectTimeout)
    : io_(io),
      peer_(std::move(peer)),
      connectTimeout_(connectTimeout),
      tls_(asio::ssl::context::tls_client),
      timer_(io) {
  SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
  // There is no authority to ask: the fingerprint from the desktop is the
  // only trust, checked by VerifyCertificate.
  tls_.set_verify_mode(asio::ssl::verify_peer);
}

Connection::~Connection() {
  Close();
  timer_.cancel();
  while (timerWaits_ > 0 && io_.run_one() > 0) {
  }
}

Connection::Completion Connection::Start(Operation& operation) {
  operation.pending = true;
  operation.ec = {};
  return Completion{&operation};
}

void Connection::RunUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout) {
  const unsigned generation = ++generation_;
  timedOut_ = false;
  if (timeout) {
    timer_.expires_after(*timeout);
    ++timerWaits_;
    timer_.async_wait([this, generation](error_code ec) {
      --timerWaits_;
      // A wait that ended before its timer fired must not close a later one.
      if (!ec && generation == generation_) {
        timedOut_ = true;
        if (stream_) stream_->next_layer().close(ec);
      }
    });
  }
  if (io_.stopped()) io_.restart();
  while (!done() && io_.run_one() > 0) {
  }
  ++generation_;
  if (timeout) timer_.cancel();
}

void Connection::Close() {
  if (!stream_) return;
  error_code ignored;
  stream_->next_layer().close(ignored);
  // Closing makes every pending operation finish; their handlers touch
  // members that must stay until then.
  RunUntil([this] { return !read_.pending && !write_.pending; }, std::nullopt);
  stream_.reset();
  pieces_.reset();
  request_.reset();
  uploadHeader_.reset();
  uploadRequest_.reset();
  parser_.reset();
  exchanges_ = 0;
}

void Connection::Interrupt() {
  interrupted_ = true;
  error_code ignored;
  if (stream_) stream_->next_layer().close(ignored);
}

void Connection::Resume() { interrupted_ = false; }

Error Connection::Failure(const Error& kind, std::string_view during, error_code ec) const {
  if (interrupted_) return ErrInterrupted;
  if (timedOut_) return Error::Describe(ErrTimeout, ErrTimeout.Text() + " (" + std::string(during) + ")");
  return Error::Describe(kind, kind.Text() + " (" + std::string(during) + "): " + ec.message());
}

bool Connection::VerifyCertificate(bool /*preverified*/, asio::ssl::verify_context& context) {
  X509_STORE_CTX* store = context.native_handle();
  // Only the leaf is pinned; OpenSSL's own verdict (a self-signed
  // certificate no authority vouches for) does not matter.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
  auto fingerprint = tls::CertificateFingerprint(X509_STORE_CTX_get_current_cert(store));
  presentedFingerprint_ = fingerprint ? *fingerprint : std::string();
  return fingerprint && *fingerprint == peer_.fingerprint;
}

Status Connection::Open() {
  if (interrupted_) return Fail(ErrInterrupted);
  Close();
  error_code ec;
  const auto address = asio::ip::make_address(peer_.address, ec);
  if (ec) return Fail(Error::Describe(ErrConnect, ErrConnect.Text() + ": not an IP address: " + peer_.address));

  stream_ = std::make_unique<Stream>(io_, tls_);
  // Asio has OpenSSL free its record buffers whenever they run empty: an
  // allocation and a free for every 16 KiB record of an upload. Keep them.
  SSL_clear_mode(stream_->native_handle(), SSL_MODE_RELEASE_BUFFERS);
  buffer_.clear();
  presentedFingerprint_.clear();
  ++connectionsMade_;
  const auto deadline = Clock::now() + connectTimeout_;

  stream_->next_layer().async_connect({address, peer_.port}, Start(write_));
  RunUntil([this] { return !write_.pending; }, connectTimeout_);
  if (write_.ec) {
    auto failure = Failure(ErrConnect, "connecting to " + HostHeader(peer_), write_.ec);
    Close();
    return Fail(failure == ErrTimeout ? Error::Describe(ErrConnect, failure.Text()) : failure);
  }
  stream_->next_layer().set_option(asio::ip::tcp::no_delay(true), ec);

  stream_->set_verify_callback(
      [this](bool preverified, asio::ssl::verify_context& context) { return VerifyCertificate(preverified, context); });
  stream_->async_handshake(asio::ssl::stream_base::client, Start(write_));
  RunUntil([this] { return !write_.pending; }, Remaining(deadline));
  if (write_.ec) {
    Error failure = !presentedFingerprint_.empty() && presentedFingerprint_ != peer_.fingerprint
                        ? Error::Describe(ErrFingerprint, ErrFingerprint.Text() + ": expected " + peer_.fingerprint +
                                                              ", the receiver presented " + presentedFingerprint_)
                        : Failure(ErrHandshake, "handshake", write_.ec);
    Close();
    return Fail(failure == ErrTimeout ? Error::Describe(ErrHandshake, failure.Text()) : failure);
  }

  // The callback decided the handshake; this makes sure it was asked about
  // the certificate the session really holds before a byte of HTTP goes out.
  std::unique_ptr<X509, decltype(&X509_free)> leaf(SSL_get1_peer_certificate(stream_->native_handle()), X509_free);
  auto fingerprint = leaf ? tls::CertificateFingerprint(leaf.get()) : Result<std::string>(Fail(ErrFingerprint));
  if (!fingerprint || *fingerprint != peer_.fingerprint) {
    Close();
    return Fail(ErrFingerprint);
  }
  return Ok();
}

Status Connection::EnsureOpen() {
  if (interrupted_) return Fail(ErrInterrupted);
  if (stream_) return Ok();
  return Open();
}

// A kept-alive connection that the receiver closed while it was idle fails
// before a byte of the answer arrives; the request never reached it.
bool Connection::IsStale(bool reused, const Error& failure) const {
  return reused && failure != ErrTimeout && failure != ErrInterrupted && parser_ && !parser_->got_some();
}

Result<Response> Connection::TakeResponse(bool reusable) {
  auto message = parser_->release();
  Response response{.status = message.result_int(), .body = std::move(message.body())};
  if (reusable && message.keep_alive()) {
    ++exchanges_;
  } else {
    Close();
  }
  return response;
}

Result<Response> Connection::Post(std::string_view path, const std::function<Result<nlohmann::json>()>& makeBody,
                                  std::chrono::milliseconds timeout) {
  for (int attempt = 0;; ++attempt) {
    const auto deadline = Clock::now() + timeout;
    if (auto open = EnsureOpen(); !open) return Fail(open.error());
    const bool reused = exchanges_ > 0;
    auto body = makeBody();
    if (!body) return Fail(body.error());

    request_.emplace(http::verb::post, std::string(path), 11);
    request_->set(http::field::host, HostHeader(peer_));
    request_->set(http::field::user_agent, std::string(kUserAgent));
    request_->set(http::field::content_type, "application/json");
    request_->keep_alive(true);
    request_->body() = body->dump();
    request_->prepare_payload();
    parser_.emplace();
    parser_->body_limit(kAnswerLimit);

    http::async_write(*stream_, *request_, Start(write_));
    RunUntil([this] { return !write_.pending; }, Remaining(deadline));
    if (!write_.ec) {
      http::async_read(*stream_, buffer_, *parser_, Start(read_));
      RunUntil([this] { return !read_.pending; }, Remaining(deadline));
      if (!read_.ec) return TakeResponse(/*reusable=*/true);
    }
    const auto ec = write_.ec ? write_.ec : read_.ec;
    auto failure = Failure(ErrConnectionLost, std::string("POST ") + std::string(path), ec);
    const bool retry = attempt == 0 && IsStale(reused, failure);
    Close();
    if (!retry) return Fail(failure);
  }
}

Result<Response> Connection::Put(const std::function<Result<std::string>()>& makeTarget, File& file,
                                 std::uint64_t size, const std::function<void(std::uint64_t)>& progress,
                                 const UploadTimeouts& timeouts) {
  for (int attempt = 0;; ++attempt) {
    if (auto open = EnsureOpen(); !open) return Fail(open.error());
    const bool reused = exchanges_ > 0;
    auto target = makeTarget();
    if (!target) return Fail(target.error());

    uploadRequest_.emplace(http::verb::put, *target, 11);
    uploadRequest_->set(http::field::host, HostHeader(peer_));
    uploadRequest_->set(http::field::user_agent, std::string(kUserAgent));
    uploadRequest_->set(http::field::content_type, "application/octet-stream");
    uploadRequest_->keep_alive(true);
    uploadRequest_->content_length(size);
    uploadHeader_.emplace(*uploadRequest_);
    parser_.emplace();
    parser_->body_limit(kAnswerLimit);

    http::async_write_header(*stream_, *uploadHeader_, Start(write_));
    RunUntil([this] { return !write_.pending; }, timeouts.piece);

    // The answer is read while the body goes out, so that a receiver that
    // refuses early is heard at once instead of after the whole file.
    std::uint64_t sent = 0;
    std::optional<Error> failure;
    if (write_.ec) {
      failure = Failure(ErrConnectionLost, "PUT header", write_.ec);
    } else {
      http::async_read(*stream_, buffer_, *parser_, Start(read_));
      pieces_ = std::make_unique<PieceReader>(file, size, kPieceSize);
      while (sent < size && read_.pending) {
        auto piece = pieces_->Next();
        if (!piece) {
          const Error& kind = piece.error() == ErrUnexpectedEof ? ErrFileChanged : piece.error();
          Close();
          return Fail(Error::Describe(kind, kind.Text() + ": " + file.Path().string()));
        }
        const std::size_t length = piece->size();
        asio::async_write(*stream_, asio::buffer(piece->data(), length), Start(write_));
        RunUntil([this] { return !write_.pending || !read_.pending; }, timeouts.piece);
        if (write_.pending) break;  // answered early
        if (write_.ec) {
          failure = Failure(ErrConnectionLost, "PUT body", write_.ec);
          break;
        }
        sent += length;
        if (progress) progress(sent);
      }
      if (read_.pending) {
        RunUntil([this] { return !read_.pending; }, failure ? std::min(kAnswerGrace, timeouts.answer) : timeouts.answer);
      }
      if (!read_.pending && !read_.ec) {
        // A connection whose body was cut short cannot carry another request.
        auto response = TakeResponse(/*reusable=*/!failure && sent == size && !write_.pending);
        pieces_.reset();
        return response;
      }
      if (!failure) failure = Failure(ErrConnectionLost, "PUT answer", read_.ec);
    }
    const bool retry = attempt == 0 && IsStale(reused, *failure);
    Close();
    if (!retry) return Fail(*failure);
    if (progress) progress(0);
  }
}

}  // namespace nivra::send
