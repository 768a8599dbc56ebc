#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "backend/utils/genericutil/error.h"
#include "backend/utils/genericutil/file.h"

namespace nivra::send {

// Reads a file's pieces in order on a thread of its own, one piece ahead of
// the caller, so that the next piece comes off the disk while this one is
// being encrypted and sent. A file of one piece is read when it is asked for.
class PieceReader {
 public:
  // Reads the first `size` bytes of `file` in pieces of `pieceSize`.
  PieceReader(File& file, std::uint64_t size, std::size_t pieceSize);
  // Stops reading (a piece in flight is finished, then dropped).
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // The next piece, empty after the last one, or the read's failure. The
  // piece stays valid until the next call: only then is its buffer reused.
  Result<std::span<const std::uint8_t>> Next();

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
    bool filled = false;
    std::optional<Error> failure;
  };

  void ReadAll();

  File& file_;
  const std::uint64_t size_;
  const std::size_t pieceSize_;
  std::array<Slot, 2> slots_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::uint64_t taken_ = 0;  // pieces handed to the caller
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace nivra::send
