// TLS straight on a connection's socket, in the two modes a connection lives
// in: non-blocking while it waits (for its handshake or its next request's
// headers) on the server's event loop, where every call that would block
// says what it waits for instead; and blocking on a worker thread, where the
// socket's own receive and send timeouts bound every call.
//
// OpenSSL reads several records at a time from the descriptor into its own
// buffer, decrypts them there and copies the plaintext out once; a stream
// over Asio's engine would pass every byte through two more copies and a
// system call per record. That large buffer is only set up for a worker: a
// waiting connection reads one record at a time and gives its buffers back
// between records, so that thousands of them cost little.
//
// The socket itself is not owned: its owner closes it after this object is
// gone.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <span>
#include <vector>

#include "backend/platform/tlsbio/descriptor_bio.h"

namespace nivra::platform::http {

class TlsSocket {
 public:
  // What a non-blocking call came to.
  enum class Step { kDone, kWantRead, kWantWrite, kEnd, kFailed };

  TlsSocket(int fd, SSL_CTX* context);
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // Whether the TLS objects could be made at all.
  bool Valid() const { return ssl_ != nullptr; }
  SSL* Native() const { return ssl_; }

  // Non-blocking: the handshake's next steps, and reading application data.
  Step Accept();
  Step ReadSome(std::span<char> out, std::size_t& read);
  // Writes all of `data` or fails; for a short answer on the event loop.
  Step WriteAll(std::span<const char> data);

  // Switches between the event loop's mode and a worker's (see the top).
  void SetWorking(bool working);

  // Ends the sending half after a final answer to a request whose body was
  // not read to its end, then drops what the peer still sends for a moment:
  // closing at once with unread bytes would reset the connection, and a
  // reset can overtake the answer before the peer has read it.
  void LingeringClose();

  // Blocking reads and writes in Beast's synchronous stream shape; a socket
  // timeout comes back as timed_out.
  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    boost::asio::mutable_buffer first = FirstOf<boost::asio::mutable_buffer>(buffers);
    return ReadBlocking(first, ec);
  }
  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // An answer's header and body leave as one record: two small writes would
  // wait for the peer's delayed acknowledgement between them.
  template <typename ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    const std::size_t total = std::min<std::size_t>(boost::asio::buffer_size(buffers), kWriteGather);
    gathered_.resize(total);
    boost::asio::buffer_copy(boost::asio::buffer(gathered_), buffers);
    return WriteBlocking(gathered_, ec);
  }
  template <typename ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  template <typename Buffer, typename Sequence>
  static Buffer FirstOf(const Sequence& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  std::size_t ReadBlocking(boost::asio::mutable_buffer out, boost::system::error_code& ec);
  std::size_t WriteBlocking(std::span<const char> data, boost::system::error_code& ec);
  Step StepOf(int rc) const;
  boost::system::error_code Failure(int rc) const;

  static constexpr std::size_t kWriteGather = 64 * 1024;

  tlsbio::DescriptorLink link_;  // never gathers: answers leave as they are written
  SSL* ssl_ = nullptr;
  std::vector<char> gathered_;
};

}  // namespace nivra::platform::http
