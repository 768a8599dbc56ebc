// TLS straight on the sender's non-blocking socket, every record sealed by
// OpenSSL or, where the kernel offers TLS offload, by the kernel. Every call
// either finishes or says what the socket must become (readable, writable)
// before it is tried again; the caller does the waiting.
//
// Where the kernel can seal, the session runs on OpenSSL's own socket BIO
// with SSL_OP_ENABLE_KTLS, and once the handshake is done the kernel seals
// what is written, a file body straight from the page cache (SendFile).
// Otherwise records are gathered in a buffer of the channel's own and leave
// in large sends (see backend/platform/tlsbio).
//
// The socket is not owned: its owner closes it after this object is gone.
#pragma once

#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "backend/platform/tlsbio/descriptor_bio.h"

namespace nivra::send {

class TlsChannel {
 public:
  enum class Step { kDone, kWantRead, kWantWrite, kEnd, kFailed };

  // How many encrypted bytes wait for one send at most.
  static constexpr std::size_t kGatherBytes = 1024 * 1024;

  // `fd` must be connected. Where `kernelOffload` holds and the kernel
  // takes the socket as a TLS one, the kernel is asked to seal the records.
  TlsChannel(int fd, SSL_CTX* context, bool kernelOffload = true);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  bool Valid() const { return ssl_ != nullptr; }
  SSL* Native() const { return ssl_; }

  // Makes the connected TCP socket `fd` one the kernel can seal TLS
  // records on, where this kernel (and this OpenSSL) offers that; whether
  // it did. The socket stays plain TCP until a key is set on it.
  static bool KernelOffersTls(int fd);

  Step Connect();
  // Takes as much of `data` as fits in whole records (at least one record
  // unless it waits); `taken` says how much. The records may still sit in
  // the gathering buffer: Flush sends them.
  Step Write(std::span<const char> data, std::size_t& taken);
  // Sends what is gathered; kDone once nothing is left.
  Step Flush();
  Step Read(std::span<char> out, std::size_t& read);

  // After Connect: whether the kernel seals what this channel writes.
  bool KernelSends() const;
  // Only where KernelSends: sends up to `length` bytes of the file `fd`
  // from `offset` without reading them into this process; `sent` says how
  // many. kDone with nothing sent: the file ends before `offset`.
  Step SendFile(int fd, std::uint64_t offset, std::size_t length, std::size_t& sent);

  // What made the last call fail (kFailed or kEnd).
  boost::system::error_code Failure() const { return failure_; }

 private:
  Step StepOf(int rc);
  Step SendFailed();
  bool SendGathered();

  platform::tlsbio::DescriptorLink link_;
  SSL* ssl_ = nullptr;
  bool kernelOffered_ = false;
  boost::system::error_code failure_;
};

}  // namespace nivra::send
