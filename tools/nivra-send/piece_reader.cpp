/*
 * Moves a file through two buffers shared by a reading thread and the caller. ReadAll fills a slot
 * and sets `filled`; Next waits for that flag, hands the slot out and clears the flag on the
 * following call. `mu_` guards the flags, but the disk read runs without it, since an unfilled
 * slot belongs to the reader alone. A file of at most one piece has no thread, and Next reads it
 * directly.
 */
#include "tools/nivra-send/piece_reader.h"

namespace nivra::send {

PieceReader::PieceReader(File& file, std::uint64_t size, std::size_t pieceSize)
    : file_(file), size_(size), pieceSize_(pieceSize) {
  // A file of one piece has nothing to read ahead: it is read in Next, into
  // a buffer of its own size.
  const auto bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(size_, pieceSize_));
  slots_[0].bytes.resize(bufferSize);
  // From here on a joinable `reader_` marks the two-buffer mode; the destructor and Next choose
  // their path by it.
  if (size_ <= pieceSize_) return;
  slots_[1].bytes.resize(bufferSize);
  reader_ = std::thread([this] { ReadAll(); });
}

PieceReader::~PieceReader() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so the reader cannot miss it between testing its condition and falling
    // asleep.
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void PieceReader::ReadAll() {
  for (std::uint64_t index = 0, offset = 0; offset < size_; ++index, offset += pieceSize_) {
    Slot& slot = slots_[index % slots_.size()];
    {
      // Piece `index` reuses the buffer of piece index - 2, which the caller
      // gives back by asking for piece index - 1.
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || !slot.filled; });
      if (stopping_) return;
    }
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize_, size_ - offset));
    auto read = file_.ReadExactAt(std::span(slot.bytes.data(), length), offset);
    {
      std::lock_guard lock(mu_);
      slot.length = length;
      if (!read) slot.failure = read.error();
      slot.filled = true;
    }
    changed_.notify_all();
    // The failed slot stays filled and `taken_` stops before it, so further calls to Next return
    // the same failure.
    if (!read) return;
  }
}

Result<std::span<const std::uint8_t>> PieceReader::Next() {
  // Rounds up: 20 bytes in pieces of 8 give (20 + 7) / 8 = 3, and an empty file gives 0.
  const std::uint64_t pieces = (size_ + pieceSize_ - 1) / pieceSize_;
  if (!reader_.joinable()) {
    if (taken_ >= pieces) return std::span<const std::uint8_t>();
    Slot& slot = slots_[0];
    if (auto read = file_.ReadExactAt(std::span(slot.bytes.data(), slot.bytes.size()), 0); !read) {
      return Fail(read.error());
    }
    ++taken_;
    return std::span<const std::uint8_t>(slot.bytes.data(), slot.bytes.size());
  }
  std::unique_lock lock(mu_);
  if (taken_ > 0) slots_[(taken_ - 1) % slots_.size()].filled = false;
  changed_.notify_all();
  if (taken_ >= pieces) return std::span<const std::uint8_t>();
  Slot& slot = slots_[taken_ % slots_.size()];
  changed_.wait(lock, [&] { return slot.filled; });
  if (slot.failure) return Fail(*slot.failure);
  ++taken_;
  return std::span<const std::uint8_t>(slot.bytes.data(), slot.length);
}

}  // namespace nivra::send
