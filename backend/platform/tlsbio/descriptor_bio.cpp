#include "backend/platform/tlsbio/descriptor_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace nivra::platform::tlsbio {
namespace {

DescriptorLink& LinkOf(BIO* bio) { return *static_cast<DescriptorLink*>(BIO_get_data(bio)); }

int Flags(const DescriptorLink& link) { return link.blocking ? 0 : MSG_DONTWAIT; }

// One send of `data`: how much the socket took, 0 when it takes nothing
// now, -1 when the connection failed.
ssize_t SendSome(DescriptorLink& link, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(link.fd, data, size, MSG_NOSIGNAL | Flags(link));
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    link.sendError = n < 0 ? errno : EPIPE;
    return -1;
  }
}

int DescriptorWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  DescriptorLink& link = LinkOf(bio);
  const auto length = static_cast<std::size_t>(size);
  if (link.gathered.empty()) {
    const ssize_t n = SendSome(link, data, length);
    if (n == 0) BIO_set_retry_write(bio);
    return n > 0 ? static_cast<int>(n) : -1;
  }
  if (link.filled + length > link.gathered.size()) {
    if (!SendGathered(link) || length > link.gathered.size()) return -1;
    if (link.filled + length > link.gathered.size()) {
      BIO_set_retry_write(bio);
      return -1;
    }
  }
  std::memcpy(link.gathered.data() + link.filled, data, length);
  link.filled += length;
  return size;
}

int DescriptorRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const DescriptorLink& link = LinkOf(bio);
  for (;;) {
    const ssize_t n = ::recv(link.fd, data, static_cast<std::size_t>(size), Flags(link));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long DescriptorCtrl(BIO* bio, int command, long, void*) {
  if (command != BIO_CTRL_FLUSH) return 0;
  BIO_clear_retry_flags(bio);
  DescriptorLink& link = LinkOf(bio);
  if (!SendGathered(link)) return -1;
  if (link.filled == 0) return 1;
  BIO_set_retry_write(bio);
  return -1;
}

BIO_METHOD* DescriptorMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nivra descriptor");
    if (made != nullptr) {
      BIO_meth_set_write(made, DescriptorWrite);
      BIO_meth_set_read(made, DescriptorRead);
      BIO_meth_set_ctrl(made, DescriptorCtrl);
    }
    return made;
  }();
  return method;
}

}  // namespace

BIO* NewDescriptorBio(DescriptorLink& link) {
  BIO* bio = DescriptorMethod() != nullptr ? BIO_new(DescriptorMethod()) : nullptr;
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, &link);
  BIO_set_init(bio, 1);
  return bio;
}

// What the socket did not take stays where it is, and the buffer is used
// from its start again only once all of it has left: moving the rest to the
// front after each short send copied a good share of every upload once more.
bool SendGathered(DescriptorLink& link) {
  while (link.sentUpTo < link.filled) {
    const ssize_t n = SendSome(link, link.gathered.data() + link.sentUpTo, link.filled - link.sentUpTo);
    if (n < 0) return false;
    if (n == 0) break;
    link.sentUpTo += static_cast<std::size_t>(n);
  }
  if (link.sentUpTo == link.filled) link.filled = link.sentUpTo = 0;
  return true;
}

}  // namespace nivra::platform::tlsbio
