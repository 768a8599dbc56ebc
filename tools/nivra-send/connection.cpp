#include "tools/nivra-send/connection.h"

#include <sys/socket.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "backend/platform/tls/certificate.h"
#include "tools/nivra-send/batch.h"
#include "tools/nivra-send/piece_reader.h"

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

// The request line and header fields as they go on the wire, with the body
// when it has one.
template <typename Message>
std::string Wire(const Message& message) {
  std::ostringstream text;
  text << message;
  return std::move(text).str();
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
      tls_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free),
      timer_(io) {
  if (!tls_) return;
  SSL_CTX_set_min_proto_version(tls_.get(), TLS1_2_VERSION);
  // AES-128-GCM ahead of OpenSSL's default AES-256-GCM: a receiver that
  // keeps OpenSSL's defaults picks from the client's order, and encrypting
  // the body is most of what an upload costs this side. Both are sound for a
  // session on the local network; every suite stays offered, in TLS 1.2 too.
  SSL_CTX_set_ciphersuites(tls_.get(), "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  // There is no authority to ask: the fingerprint from the desktop is the
  // only trust, checked by VerifyCertificate.
  SSL_CTX_set_verify(tls_.get(), SSL_VERIFY_PEER, VerifyCertificate);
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
        Abort();
      }
    });
  }
  if (io_.stopped()) io_.restart();
  while (!done() && io_.run_one() > 0) {
  }
  ++generation_;
  if (timeout) timer_.cancel();
}

void Connection::Abort() {
  if (!socket_) return;
  ::shutdown(socket_->native_handle(), SHUT_RDWR);
  error_code ignored;
  socket_->cancel(ignored);
}

void Connection::Close() {
  if (!socket_) return;
  Abort();
  // Cancelling makes every pending wait finish; their handlers touch
  // members that must stay until then.
  RunUntil([this] { return !read_.pending && !write_.pending; }, std::nullopt);
  channel_.reset();
  error_code ignored;
  socket_->close(ignored);
  socket_.reset();
  parser_.reset();
  exchanges_ = 0;
}

void Connection::Interrupt() {
  interrupted_ = true;
  Abort();
}

void Connection::Resume() { interrupted_ = false; }

Error Connection::Failure(const Error& kind, std::string_view during, error_code ec) const {
  if (interrupted_) return ErrInterrupted;
  if (timedOut_) return Error::Describe(ErrTimeout, ErrTimeout.Text() + " (" + std::string(during) + ")");
  return Error::Describe(kind, kind.Text() + " (" + std::string(during) + "): " + ec.message());
}

int Connection::VerifyCertificate(int /*preverified*/, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl != nullptr ? static_cast<Connection*>(SSL_get_app_data(ssl)) : nullptr;
  if (self == nullptr) return 0;
  // Only the leaf is pinned; OpenSSL's own verdict (a self-signed
  // certificate no authority vouches for) does not matter.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto fingerprint = tls::CertificateFingerprint(X509_STORE_CTX_get_current_cert(store));
  self->presentedFingerprint_ = fingerprint ? *fingerprint : std::string();
  return fingerprint && *fingerprint == self->peer_.fingerprint ? 1 : 0;
}

error_code Connection::Await(Step step, Clock::time_point deadline) {
  if (!socket_) return asio::error::not_connected;
  socket_->async_wait(step == Step::kWantRead ? asio::socket_base::wait_read : asio::socket_base::wait_write,
                      Start(write_));
  RunUntil([this] { return !write_.pending; }, Remaining(deadline));
  // A wait cut short by an interruption or the timer says only "aborted".
  if (!write_.ec && (interrupted_ || timedOut_)) return asio::error::operation_aborted;
  return write_.ec;
}

error_code Connection::Drive(const std::function<Step()>& attempt, Clock::time_point deadline) {
  for (;;) {
    if (interrupted_ || timedOut_) return asio::error::operation_aborted;
    switch (const Step step = attempt()) {
      case Step::kDone:
        return {};
      case Step::kWantRead:
      case Step::kWantWrite:
        if (auto ec = Await(step, deadline)) return ec;
        break;
      case Step::kEnd:
      case Step::kFailed:
        return channel_->Failure();
    }
  }
}

error_code Connection::WriteRecords(std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    std::size_t taken = 0;
    if (auto ec = Drive([&] { return channel_->Write(data, taken); }, deadline)) return ec;
    data.remove_prefix(taken);
  }
  return {};
}

error_code Connection::Flush(Clock::time_point deadline) {
  return Drive([this] { return channel_->Flush(); }, deadline);
}

std::size_t Connection::ReadSome(asio::mutable_buffer out, error_code& ec) {
  std::size_t read = 0;
  ec = Drive([&] { return channel_->Read({static_cast<char*>(out.data()), out.size()}, read); }, readDeadline_);
  return read;
}

error_code Connection::ReadAnswer(Clock::time_point deadline) {
  readDeadline_ = deadline;
  timedOut_ = false;
  error_code ec;
  AnswerStream stream{this};
  http::read(stream, buffer_, *parser_, ec);
  return ec;
}

Status Connection::Open() {
  if (interrupted_) return Fail(ErrInterrupted);
  Close();
  error_code ec;
  const auto address = asio::ip::make_address(peer_.address, ec);
  if (ec) return Fail(Error::Describe(ErrConnect, ErrConnect.Text() + ": not an IP address: " + peer_.address));
  if (!tls_) return Fail(Error::Describe(ErrHandshake, ErrHandshake.Text() + ": no TLS context"));

  socket_.emplace(io_);
  buffer_.clear();
  presentedFingerprint_.clear();
  ++connectionsMade_;
  const auto deadline = Clock::now() + connectTimeout_;

  socket_->async_connect({address, peer_.port}, Start(write_));
  RunUntil([this] { return !write_.pending; }, connectTimeout_);
  if (write_.ec || timedOut_ || interrupted_) {
    auto failure = Failure(ErrConnect, "connecting to " + HostHeader(peer_), write_.ec);
    Close();
    return Fail(failure == ErrTimeout ? Error::Describe(ErrConnect, failure.Text()) : failure);
  }
  socket_->set_option(asio::ip::tcp::no_delay(true), ec);
  socket_->non_blocking(true, ec);

  channel_ = std::make_unique<TlsChannel>(socket_->native_handle(), tls_.get());
  if (!channel_->Valid()) {
    Close();
    return Fail(Error::Describe(ErrHandshake, ErrHandshake.Text() + ": cannot set up TLS"));
  }
  SSL_set_app_data(channel_->Native(), this);
  ec = Drive([this] { return channel_->Connect(); }, deadline);
  if (ec) {
    Error failure = !presentedFingerprint_.empty() && presentedFingerprint_ != peer_.fingerprint
                        ? Error::Describe(ErrFingerprint, ErrFingerprint.Text() + ": expected " + peer_.fingerprint +
                                                              ", the receiver presented " + presentedFingerprint_)
                        : Failure(ErrHandshake, "handshake", ec);
    Close();
    return Fail(failure == ErrTimeout ? Error::Describe(ErrHandshake, failure.Text()) : failure);
  }

  // The callback decided the handshake; this makes sure it was asked about
  // the certificate the session really holds before a byte of HTTP goes out.
  std::unique_ptr<X509, decltype(&X509_free)> leaf(SSL_get1_peer_certificate(channel_->Native()), X509_free);
  auto fingerprint = leaf ? tls::CertificateFingerprint(leaf.get()) : Result<std::string>(Fail(ErrFingerprint));
  if (!fingerprint || *fingerprint != peer_.fingerprint) {
    Close();
    return Fail(ErrFingerprint);
  }
  return Ok();
}

Status Connection::EnsureOpen() {
  if (interrupted_) return Fail(ErrInterrupted);
  if (socket_) return Ok();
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

    http::request<http::string_body> request(http::verb::post, std::string(path), 11);
    request.set(http::field::host, HostHeader(peer_));
    request.set(http::field::user_agent, std::string(kUserAgent));
    request.set(http::field::content_type, "application/json");
    request.keep_alive(true);
    request.body() = body->dump();
    request.prepare_payload();
    parser_.emplace();
    parser_->body_limit(kAnswerLimit);

    // Header and body leave as one send.
    auto ec = WriteRecords(Wire(request), deadline);
    if (!ec) ec = Flush(deadline);
    if (!ec) ec = ReadAnswer(deadline);
    if (!ec) return TakeResponse(/*reusable=*/true);
    auto failure = Failure(ErrConnectionLost, std::string("POST ") + std::string(path), ec);
    const bool retry = attempt == 0 && IsStale(reused, failure);
    Close();
    if (!retry) return Fail(failure);
  }
}

bool Connection::CheckForAnswer(error_code& ec) {
  for (;;) {
    auto space = buffer_.prepare(4096);
    std::size_t read = 0;
    const Step step = channel_->Read({static_cast<char*>(space.data()), space.size()}, read);
    if (step == Step::kDone) {
      buffer_.commit(read);
      return true;
    }
    if (step == Step::kWantRead) return false;  // a record that was no answer (a session ticket)
    if (step == Step::kWantWrite) {
      if ((ec = Flush(Clock::now() + kAnswerGrace))) return true;
      continue;
    }
    ec = channel_->Failure();
    return true;
  }
}

bool Connection::SendPiece(std::span<const std::uint8_t> piece, Clock::time_point deadline, error_code& ec) {
  std::string_view data(reinterpret_cast<const char*>(piece.data()), piece.size());
  std::size_t done = 0;
  if (data.empty()) return Pump([this](std::size_t, std::size_t&) { return channel_->Flush(); }, 0, done, deadline, ec);
  return Pump([&](std::size_t from, std::size_t& taken) { return channel_->Write(data.substr(from), taken); },
              data.size(), done, deadline, ec);
}

bool Connection::Pump(const std::function<Step(std::size_t, std::size_t&)>& attempt, std::size_t length,
                      std::size_t& done, Clock::time_point deadline, error_code& ec) {
  for (;;) {
    if (interrupted_ || timedOut_) {
      ec = asio::error::operation_aborted;
      return false;
    }
    std::size_t taken = 0;
    const Step step = attempt(done, taken);
    if (step == Step::kDone) {
      done += taken;
      if (done >= length || taken == 0) return false;
      continue;
    }
    if (step == Step::kEnd || step == Step::kFailed) {
      ec = channel_->Failure();
      return false;
    }
    // The socket is full: wait until it takes more, or the receiver speaks.
    socket_->async_wait(asio::socket_base::wait_write, Start(write_));
    socket_->async_wait(asio::socket_base::wait_read, Start(read_));
    RunUntil([this] { return !write_.pending || !read_.pending; }, Remaining(deadline));
    const bool readable = !read_.pending && !read_.ec;
    const bool timedOut = timedOut_;
    if (write_.pending || read_.pending) {
      error_code ignored;
      socket_->cancel(ignored);
      RunUntil([this] { return !write_.pending && !read_.pending; }, std::nullopt);
    }
    timedOut_ = timedOut;
    if (timedOut_ || interrupted_) {
      ec = asio::error::operation_aborted;
      return false;
    }
    if (readable && CheckForAnswer(ec)) return true;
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

    http::request<http::empty_body> request(http::verb::put, *target, 11);
    request.set(http::field::host, HostHeader(peer_));
    request.set(http::field::user_agent, std::string(kUserAgent));
    request.set(http::field::content_type, "application/octet-stream");
    request.keep_alive(true);
    request.content_length(size);
    parser_.emplace();
    parser_->body_limit(kAnswerLimit);

    // Where OpenSSL seals, the header waits in the channel for the body's
    // first records, so that a small file goes out in one send. The answer
    // is listened for while the body goes out, so that a receiver that
    // refuses early is heard at once instead of after the whole file.
    std::uint64_t sent = 0;
    bool answered = false;
    error_code ec = WriteRecords(Wire(request.base()), Clock::now() + timeouts.piece);
    std::optional<Error> failure;
    if (ec) failure = Failure(ErrConnectionLost, "PUT header", ec);
    // Where the kernel seals, the body goes from the page cache to the
    // socket without passing through this process; otherwise its pieces are
    // the file's mapped pages, sealed by OpenSSL.
    const bool kernelSends = channel_->KernelSends();
    std::optional<PieceReader> pieces;
    if (!kernelSends) pieces.emplace(file, size, kPieceSize);
    const auto fileChanged = [&](const Error& kind) {
      Close();
      return Fail(Error::Describe(kind, kind.Text() + ": " + file.Path().string()));
    };
    while (!failure && !answered && sent < size) {
      std::size_t length = 0;
      if (kernelSends) {
        length = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - sent));
        std::size_t done = 0;
        answered = Pump(
            [&](std::size_t from, std::size_t& taken) {
              return channel_->SendFile(file.Descriptor(), sent + from, length - from, taken);
            },
            length, done, Clock::now() + timeouts.piece, ec);
        if (!answered && !ec && done < length) return fileChanged(ErrFileChanged);
      } else {
        auto piece = pieces->Next();
        if (!piece) return fileChanged(piece.error() == ErrUnexpectedEof ? ErrFileChanged : piece.error());
        length = piece->size();
        answered = SendPiece(*piece, Clock::now() + timeouts.piece, ec);
      }
      // A receiver that reads as fast as this side writes never makes it
      // wait, so each piece also looks for what has arrived.
      if (!answered && !ec && socket_->available(ec) > 0) answered = CheckForAnswer(ec);
      if (ec) {
        failure = Failure(ErrConnectionLost, answered ? "PUT answer" : "PUT body", ec);
        break;
      }
      if (answered) break;
      sent += length;
      if (progress) progress(sent);
    }
    if (!failure && !answered) {
      // The last piece may have read zeros where the file shrank under it:
      // the body is then cut short rather than finished.
      if (pieces) {
        if (auto end = pieces->Next(); !end) return fileChanged(ErrFileChanged);
      }
      answered = SendPiece({}, Clock::now() + timeouts.piece, ec);
      if (ec) failure = Failure(ErrConnectionLost, answered ? "PUT answer" : "PUT body", ec);
    }
    // After a failed write the answer may still be on its way (a receiver
    // that refused the upload early), but it is not waited for long.
    if (!interrupted_) {
      const auto wait = failure ? std::min(kAnswerGrace, timeouts.answer) : timeouts.answer;
      if (auto read = ReadAnswer(Clock::now() + wait); !read) {
        // A connection whose body was cut short cannot carry another request.
        return TakeResponse(/*reusable=*/!failure && sent == size && !answered);
      } else if (!failure) {
        failure = Failure(ErrConnectionLost, "PUT answer", read);
      }
    }
    if (!failure) failure = ErrInterrupted;
    const bool retry = attempt == 0 && IsStale(reused, *failure);
    Close();
    if (!retry) return Fail(*failure);
    if (progress) progress(0);
  }
}

}  // namespace nivra::send
