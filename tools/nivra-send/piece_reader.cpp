#include "tools/nivra-send/piece_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace nivra::send {
namespace {

// How much of the file is mapped at once: the pages mapped count as the
// process's own resident memory, which stays this small whatever the
// file's size.
constexpr std::size_t kWindowBytes = 8 << 20;

const Error ErrMappedRead{"cannot read the file"};

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

}  // namespace

PieceReader::PieceReader(File& file, std::uint64_t size, std::size_t pieceSize)
    : file_(file), size_(size), pieceSize_(std::max<std::size_t>(pieceSize, 1)) {
  const long page = ::sysconf(_SC_PAGESIZE);
  // Windows start at multiples of the piece size, so pieces must be whole
  // pages for a window's offset to be one.
  if (size_ > pieceSize_ && page > 0 && pieceSize_ % static_cast<std::size_t>(page) == 0) {
    windowSize_ = pieceSize_ * std::max<std::size_t>(1, kWindowBytes / pieceSize_);
    mapped_ = true;
  }
}

PieceReader::~PieceReader() { Unmap(); }

void PieceReader::Unmap() {
  if (window_ == nullptr) return;
  guard_.reset();
  ::munmap(window_, windowLength_);
  window_ = nullptr;
  windowLength_ = 0;
}

bool PieceReader::MapWindow(std::uint64_t offset) {
  Unmap();
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(windowSize_, size_ - offset));
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file_.Descriptor(), static_cast<off_t>(offset));
  if (mapped == MAP_FAILED) return false;
  auto guard = std::make_unique<FaultGuard>(mapped, length);
  if (!guard->Active()) {
    ::munmap(mapped, length);
    return false;
  }
  // Read ahead through the whole window while its first pieces go out.
  ::madvise(mapped, length, MADV_SEQUENTIAL);
  ::madvise(mapped, length, MADV_WILLNEED);
  window_ = static_cast<std::uint8_t*>(mapped);
  windowLength_ = length;
  windowOffset_ = offset;
  guard_ = std::move(guard);
  return true;
}

Result<std::span<const std::uint8_t>> PieceReader::Next() {
  // What was handed out last read zeros where the file had gone.
  if (guard_ && guard_->Faulted()) return Fail(ErrUnexpectedEof);
  if (offset_ >= size_) {
    Unmap();
    return std::span<const std::uint8_t>();
  }
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize_, size_ - offset_));
  auto piece = mapped_ ? NextMapped(offset_, length) : NextRead(offset_, length);
  if (piece) offset_ += length;
  return piece;
}

Result<std::span<const std::uint8_t>> PieceReader::NextMapped(std::uint64_t offset, std::size_t length) {
  if (window_ == nullptr || offset >= windowOffset_ + windowLength_) {
    if (!MapWindow(offset - offset % windowSize_)) {
      // Not a file that maps (or no guard to spare): read it as usual.
      mapped_ = false;
      return NextRead(offset, length);
    }
  }
  std::uint8_t* piece = window_ + (offset - windowOffset_);
  while (::madvise(piece, length, MADV_POPULATE_READ) != 0) {
    if (errno == EINTR) continue;
    // Past the end of a file that got shorter.
    if (errno == EFAULT) return Fail(ErrUnexpectedEof);
    // A kernel without populating: the pages come in as they are touched.
    if (errno == EINVAL) break;
    return Fail(Error::Describe(ErrMappedRead, file_.Path().string() + ": " +
                                                std::error_code(errno, std::system_category()).message()));
  }
  return std::span<const std::uint8_t>(piece, length);
}

Result<std::span<const std::uint8_t>> PieceReader::NextRead(std::uint64_t offset, std::size_t length) {
  if (buffer_.size() < length) buffer_.resize(length);
  if (auto read = file_.ReadExactAt(std::span(buffer_.data(), length), offset); !read) return Fail(read.error());
  return std::span<const std::uint8_t>(buffer_.data(), length);
}

}  // namespace nivra::send
