// TLS straight on the sender's non-blocking socket. Every call either
// finishes or says what the socket must become (readable, writable) before
// it is tried again; the caller does the waiting.
//
// Encrypted records are gathered in a buffer of the channel's own and leave
// in large sends: OpenSSL writes one 16 KiB record at a time, and a system
// call (and a loopback segment) per record cost the sender as much as the
// encryption did. A stream over Asio's engine also passed every byte
// through two more copies.
//
// The socket is not owned: its owner closes it after this object is gone.
#pragma once

#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <span>
#include <vector>

namespace nivra::send {

class TlsChannel {
 public:
  enum class Step { kDone, kWantRead, kWantWrite, kEnd, kFailed };

  // How many encrypted bytes wait for one send at most.
  static constexpr std::size_t kGatherBytes = 1024 * 1024;

  TlsChannel(int fd, SSL_CTX* context);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  bool Valid() const { return ssl_ != nullptr; }
  SSL* Native() const { return ssl_; }

  Step Connect();
  // Takes as much of `data` as fits in whole records (at least one record
  // unless it waits); `taken` says how much. The records may still sit in
  // the gathering buffer: Flush sends them.
  Step Write(std::span<const char> data, std::size_t& taken);
  // Sends what is gathered; kDone once nothing is left.
  Step Flush();
  Step Read(std::span<char> out, std::size_t& read);

  // What made the last call fail (kFailed or kEnd).
  boost::system::error_code Failure() const { return failure_; }

  // Where the BIO finds its descriptor and the records it gathered.
  struct Link {
    int fd = -1;
    std::vector<char> gathered;  // capacity kGatherBytes, filled up to its size
    std::size_t sentUpTo = 0;    // bytes of `gathered` already sent
    int sendError = 0;           // errno of a failed send, 0 for none
  };

 private:
  Step StepOf(int rc);

  Link link_;
  SSL* ssl_ = nullptr;
  boost::system::error_code failure_;
};

}  // namespace nivra::send
