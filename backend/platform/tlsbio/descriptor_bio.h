// A connected socket's descriptor as the BIO under an OpenSSL session, for
// the HTTPS server and for nivra-send alike.
//
// Sends carry MSG_NOSIGNAL: a peer that went away is an error for this
// connection, not a signal that ends the program. A call that would block
// (on a non-blocking link), or whose socket timeout ran out (on a blocking
// one), is a retry for OpenSSL.
//
// OpenSSL hands over one record per write. A link with a gathering buffer
// keeps the records there and sends them together once the next would not
// fit, or when OpenSSL (or its owner) flushes: a system call and a loopback
// segment per 16 KiB record cost a sender about as much as encrypting it.
#pragma once

#include <openssl/bio.h>

#include <cstddef>
#include <vector>

namespace nivra::platform::tlsbio {

// Where the BIO finds its descriptor, its mode and what it gathered. It must
// outlive the BIO; the descriptor is not owned.
struct DescriptorLink {
  int fd = -1;
  // Calls wait for the socket (bounded by its own timeouts) instead of
  // returning a retry; may change between calls.
  bool blocking = false;
  // Empty: every record goes out at once. Otherwise filled up to `filled`.
  std::vector<char> gathered;
  std::size_t filled = 0;
  std::size_t sentUpTo = 0;  // bytes of `gathered` already sent
  int sendError = 0;         // errno of the send that failed, 0 for none
};

// A BIO over `link`, for SSL_set_bio; null if OpenSSL cannot make one.
BIO* NewDescriptorBio(DescriptorLink& link);

// Sends as much of what is gathered as the socket takes now. False when the
// connection failed (`sendError` says why).
bool SendGathered(DescriptorLink& link);

}  // namespace nivra::platform::tlsbio
