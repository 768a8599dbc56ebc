// Keeps a read of a mapped file from killing the process when the file
// shrinks underneath it. Touching a mapped page past the file's new end
// raises SIGBUS; inside a guarded range the handler puts a page of zeros in
// its place and marks the range, so the read goes on and its owner learns
// afterwards that what it read is not the file. A SIGBUS anywhere else
// keeps its usual effect.
#pragma once

#include <atomic>
#include <cstddef>

namespace nivra::send {

class FaultGuard {
 public:
  // Guards [begin, begin + length); without a free slot (more ranges guarded
  // at once than the process has slots for) the guard is not Active and the
  // range must not be read through the mapping.
  FaultGuard(const void* begin, std::size_t length);
  ~FaultGuard();
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;

  bool Active() const { return slot_ >= 0; }
  // Whether a page of the range was missing since the guard began.
  bool Faulted() const;

 private:
  int slot_ = -1;
};

}  // namespace nivra::send
