/*
 * Wraps a POSIX descriptor so that one object owns it and closes it, and turns failed system calls
 * into errors that name the operation and the path. Open produces the object, moves hand the
 * descriptor on, and Close or the destructor ends it; -1 marks an object that owns nothing. The
 * whole-buffer calls loop over short transfers and interrupted calls. Those without an offset
 * share the kernel's file position, while the At variants carry their own offset and leave that
 * position alone.
 */
#include "backend/base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace nivra {

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Without this both objects would close the same descriptor, and the second close could hit an
  // unrelated file that had since been given the number.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  // A close error is lost here; a caller that needs to know of it calls Close first.
  if (fd_ >= 0) ::close(fd_);
}

// The error number comes in as an argument, so building the string here cannot disturb it. For
// "write" on /tmp/x the text starts from "write /tmp/x".
Error File::Failure(std::string_view op, int errnum) const {
  return SystemError(std::string(op) + " " + path_.string(), errnum);
}

Result<File> File::Open(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SystemError("open " + path.string(), errno));
  return File(fd, path);
}

// A write may take less than it was given: if 4 of 10 bytes go out, the next pass offers the other
// 6. After a failure, the earlier passes' bytes are already in the file.
Status File::WriteAll(ByteView data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Failure("write", errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return Ok();
}

Status File::WriteAllAt(ByteView data, std::uint64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Failure("write", errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return Ok();
}

Status File::ReadExact(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Failure("read", errno));
    }
    // The buffer is not empty inside the loop, so a count of 0 can only mean the end of the file.
    // Bytes read before that stay in the buffer.
    if (n == 0) return Fail(ErrUnexpectedEof);
    buffer = buffer.subspan(static_cast<std::size_t>(n));
  }
  return Ok();
}

Status File::ReadExactAt(std::span<std::uint8_t> buffer, std::uint64_t offset) {
  while (!buffer.empty()) {
    ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Failure("read", errno));
    }
    if (n == 0) return Fail(ErrUnexpectedEof);
    buffer = buffer.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return Ok();
}

// An empty buffer can also give 0, so a caller that takes 0 for the end must offer room for at
// least one byte.
Result<std::size_t> File::ReadSome(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(Failure("read", errno));
  }
}

Result<std::uint64_t> File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(Failure("stat", errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::uint64_t> File::Position() const {
  // Moving by 0 from the current place reports the position without changing it; a pipe has none
  // and fails.
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return Fail(Failure("seek", errno));
  return static_cast<std::uint64_t>(pos);
}

Status File::Sync() {
  if (::fsync(fd_) != 0) return Fail(Failure("sync", errno));
  return Ok();
}

Status File::DataSync() {
  if (::fdatasync(fd_) != 0) return Fail(Failure("sync", errno));
  return Ok();
}

void File::StartWriteback(std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

void File::DropCached(std::uint64_t offset, std::uint64_t length) {
  (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

Status File::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail(Failure("truncate", errno));
  return Ok();
}

Status File::Close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  // Cleared before the close, so neither the destructor nor a second Close touches the number
  // again, even when this close fails.
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(fd) != 0) return Fail(Failure("close", errno));
  return Ok();
}

}  // namespace nivra
