/*
 * Keeps an append-only log in a private directory, with one older generation beside it. Opening
 * creates the directory if needed, checks it and the current file through their descriptors, and
 * holds both open. Each write first decides from a running byte count whether to rotate, then
 * appends. Rotation and reopening go through the held directory descriptor, so they stay in the
 * same directory even if its path is later renamed.
 */
#include "backend/platform/logfile/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "backend/platform/fs/directories.h"

namespace nivra::platform {
namespace {

constexpr const char* kCurrent = "nivra.log";
constexpr const char* kPrevious = "nivra.log.1";

Error Failed(std::string_view what, int errnum) {
  return Error::Wrap(ErrLogFile, SystemError(what, errnum));
}

// Ours, not shared, of the expected type, and no wider than `mode`.
Status Narrow(int fd, mode_t type, mode_t mode, std::string_view what) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return Fail(Failed(std::string("fstat ") + std::string(what), errno));
  if ((info.st_mode & S_IFMT) != type) {
    return Fail(Error::Describe(ErrLogFile, std::string(what) + " is not of the expected type"));
  }
  if (info.st_uid != ::geteuid()) return Fail(Error::Describe(ErrLogFile, std::string(what) + " has another owner"));
  // A second hard link would let appends here change a file known under another name. Directories
  // are exempt, since their link count can exceed one normally.
  if (type == S_IFREG && info.st_nlink != 1) {
    return Fail(Error::Describe(ErrLogFile, std::string(what) + " has other names"));
  }
  // The mask includes the setuid, setgid and sticky bits, so the mode must match exactly: a file
  // found at 0644 is set to 0600.
  if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    return Fail(Failed(std::string("fchmod ") + std::string(what), errno));
  }
  return Ok();
}

// nivra.log in `dir`, opened for appending; non-blocking only while opening,
// so that a FIFO put in its place is refused instead of waited on.
Result<int> OpenCurrent(int dir) {
  int fd = ::openat(dir, kCurrent, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Failed("open nivra.log", errno));
  if (auto narrowed = Narrow(fd, S_IFREG, 0600, kCurrent); !narrowed) {
    ::close(fd);
    return Fail(narrowed.error());
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // close may overwrite errno, so it is kept first.
    int saved = errno;
    ::close(fd);
    return Fail(Failed("fcntl nivra.log", saved));
  }
  return fd;
}

std::uint64_t SizeOf(int fd) {
  struct stat info{};
  return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

Result<std::shared_ptr<LogFile>> LogFile::Open(const std::filesystem::path& dir, std::uint64_t limit) {
  std::filesystem::path parent = dir.parent_path();
  std::string name = dir.filename().string();
  // A trailing slash leaves the filename empty, and a bare name such as "logs" leaves the parent
  // empty; both are refused.
  if (name.empty() || parent.empty()) return Fail(Error::Describe(ErrLogFile, "no log directory named"));
  if (auto made = MakeDirectories(parent, 0700); !made) return Fail(Error::Wrap(ErrLogFile, made.error()));
  int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (up < 0) return Fail(Failed("open " + parent.string(), errno));
  if (::mkdirat(up, name.c_str(), 0700) != 0 && errno != EEXIST) {
    int saved = errno;
    ::close(up);
    return Fail(Failed("mkdir " + dir.string(), saved));
  }
  // An existing entry passed the mkdirat step, so O_DIRECTORY and O_NOFOLLOW reject a plain file
  // or a symbolic link here.
  int fd = ::openat(up, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int saved = errno;
  ::close(up);
  if (fd < 0) return Fail(Failed("open " + dir.string(), saved));
  if (auto narrowed = Narrow(fd, S_IFDIR, 0700, dir.string()); !narrowed) {
    ::close(fd);
    return Fail(narrowed.error());
  }
  auto file = OpenCurrent(fd);
  if (!file) {
    ::close(fd);
    return Fail(file.error());
  }
  // From here the object owns both descriptors and closes them in its destructor.
  return std::shared_ptr<LogFile>(new LogFile(fd, *file, SizeOf(*file), limit));
}

LogFile::LogFile(int dir, int file, std::uint64_t size, std::uint64_t limit)
    : dir_(dir), file_(file), size_(size), limit_(limit) {}

LogFile::~LogFile() {
  if (file_ >= 0) ::close(file_);
  ::close(dir_);
}

void LogFile::Rotate() {
  // renameat replaces nivra.log.1 itself, even when it is a link.
  if (::renameat(dir_, kCurrent, dir_, kPrevious) != 0) return;
  ::close(file_);
  // Marks the file as closed, so that a failed reopen leaves no stale descriptor number to write
  // to or close again.
  file_ = -1;
  size_ = 0;
  if (auto reopened = OpenCurrent(dir_)) {
    file_ = *reopened;
    size_ = SizeOf(file_);
  }
}

void LogFile::Write(std::string_view line) {
  if (line.size() > limit_) line = line.substr(0, limit_);
  if (file_ < 0) {
    // A rotation that could not reopen the file: try again with each line.
    auto reopened = OpenCurrent(dir_);
    if (!reopened) return;
    file_ = *reopened;
    size_ = SizeOf(file_);
  }
  // With a limit of 100 and 90 bytes held, a 10-byte line still fits, while 11 bytes rotate first.
  // An empty file is never rotated.
  if (size_ > 0 && size_ + line.size() > limit_) Rotate();
  if (file_ < 0) return;
  while (!line.empty()) {
    ssize_t wrote = ::write(file_, line.data(), line.size());
    if (wrote < 0 && errno == EINTR) continue;
    // The rest of the line is dropped, but size_ already counts the part that was written.
    if (wrote <= 0) return;
    size_ += static_cast<std::uint64_t>(wrote);
    line.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace nivra::platform
