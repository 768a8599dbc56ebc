#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "backend/base/error.h"
#include "backend/base/file.h"
#include "tools/nivra-send/fault_guard.h"

namespace nivra::send {

// Hands out a file's pieces in order. A file of more than one piece is
// mapped, 8 MiB at a time, and its pieces are the page cache's own
// pages: encrypting or hashing them straight from there saves copying every
// byte into a buffer first, which cost the sender about as much as sending
// them. Each piece is faulted in before it is handed out (the kernel reads
// ahead as it does for read), so a file that got shorter fails there as a
// read would; one that shrinks after that point reads zeros, and Next says so.
// A file of one piece, or one that cannot be mapped, is read into a buffer.
class PieceReader {
 public:
  // Reads the first `size` bytes of `file` in pieces of `pieceSize`.
  PieceReader(File& file, std::uint64_t size, std::size_t pieceSize);
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // The next piece, empty after the last one, or the failure to read it
  // (ErrUnexpectedEof once the file is shorter than `size`, also when that
  // was found only while the piece before was read). The piece stays valid
  // until the next call.
  Result<std::span<const std::uint8_t>> Next();

 private:
  Result<std::span<const std::uint8_t>> NextMapped(std::uint64_t offset, std::size_t length);
  Result<std::span<const std::uint8_t>> NextRead(std::uint64_t offset, std::size_t length);
  bool MapWindow(std::uint64_t offset);
  void Unmap();

  File& file_;
  const std::uint64_t size_;
  const std::size_t pieceSize_;
  std::uint64_t offset_ = 0;  // of the next piece
  bool mapped_ = false;       // reading through the mapping
  std::size_t windowSize_ = 0;
  std::uint64_t windowOffset_ = 0;
  std::uint8_t* window_ = nullptr;
  std::size_t windowLength_ = 0;
  std::unique_ptr<FaultGuard> guard_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace nivra::send
