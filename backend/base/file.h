// An open file descriptor that closes itself, with the whole-buffer reads and
// writes the vault and the exports need.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "backend/base/bytes.h"
#include "backend/base/error.h"

namespace nivra {

// A read that met the end of the file before the buffer was full.
inline const Error ErrUnexpectedEof{"unexpected end of file"};

class File {
 public:
  File() = default;
  explicit File(int fd, std::filesystem::path path = {}) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // open(2) with O_CLOEXEC added.
  static Result<File> Open(const std::filesystem::path& path, int flags, mode_t mode = 0);

  bool IsOpen() const noexcept { return fd_ >= 0; }
  int Descriptor() const noexcept { return fd_; }
  const std::filesystem::path& Path() const noexcept { return path_; }

  Status WriteAll(ByteView data);
  Status WriteAllAt(ByteView data, std::uint64_t offset);
  // Fills `buffer` completely or fails; ErrUnexpectedEof when the file ends first.
  Status ReadExact(std::span<std::uint8_t> buffer);
  Status ReadExactAt(std::span<std::uint8_t> buffer, std::uint64_t offset);
  // One read(2): the count may be short; zero means the end of the file.
  Result<std::size_t> ReadSome(std::span<std::uint8_t> buffer);

  Result<std::uint64_t> Size() const;
  Result<std::uint64_t> Position() const;
  Status Sync();
  // Flushes the data (and the size) to stable storage, not other metadata.
  Status DataSync();
  // Asks the kernel to start writing the given range to the disk now, without
  // waiting, so that a DataSync later finds most of it done. Advice only.
  void StartWriteback(std::uint64_t offset, std::uint64_t length);
  // Asks the kernel to forget the cached pages of the range that are on the
  // disk already (pages still dirty or being written stay). Advice only: it
  // changes neither the data nor when it is durable.
  void DropCached(std::uint64_t offset, std::uint64_t length);
  Status Truncate(std::uint64_t size);
  Status Close();

 private:
  Error Failure(std::string_view op, int errnum) const;

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace nivra
