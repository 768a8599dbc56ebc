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
// Once a TLS 1.3 session with an AES-GCM suite is up, the channel seals its
// records itself (RecordSealer), straight from the caller's bytes into the
// gathering buffer; OpenSSL then only reads, and anything it would still
// write in the session (an alert after a failed read) is dropped, as its
// sequence numbers are no longer the session's.
//
// The socket is not owned: its owner closes it after this object is gone.
#pragma once

#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tools/nivra-send/record_sealer.h"

namespace nivra::send {

class TlsChannel {
 public:
  enum class Step { kDone, kWantRead, kWantWrite, kEnd, kFailed };

  // How many encrypted bytes wait for one send at most.
  static constexpr std::size_t kGatherBytes = 1024 * 1024;

  // `context` must have been prepared by PrepareContext. A sealing channel
  // updates its key after `recordsPerKey` records.
  TlsChannel(int fd, SSL_CTX* context, std::uint64_t recordsPerKey = RecordSealer::kRecordsPerKey);
  // Lets channels made from `context` learn their session's secret for
  // sealing. Call once, before the context is shared between threads.
  static void PrepareContext(SSL_CTX* context);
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

  // Whether this channel seals its own records (for tests).
  bool SealsItself() const { return sealer_ != nullptr; }

  // Where the BIO finds its descriptor and the records it gathered.
  struct Link {
    int fd = -1;
    std::vector<char> gathered;  // kGatherBytes long, filled up to `filled`
    std::size_t filled = 0;
    std::size_t sentUpTo = 0;    // bytes of `gathered` already sent
    int sendError = 0;           // errno of a failed send, 0 for none
    bool dropWrites = false;     // OpenSSL no longer writes in this session
    // The client's application traffic secret, from OpenSSL's key log,
    // until the sealer takes it.
    std::array<std::uint8_t, 48> secret{};
    std::size_t secretLength = 0;
  };

 private:
  Step StepOf(int rc);
  // kFailed, with the errno of the send that failed.
  Step SendFailed();
  Step SealSome(std::span<const char> data, std::size_t& taken);
  void StartSealing();

  Link link_;
  SSL* ssl_ = nullptr;
  const std::uint64_t recordsPerKey_;
  std::unique_ptr<RecordSealer> sealer_;
  boost::system::error_code failure_;
};

}  // namespace nivra::send
