#include "backend/testsupport/largest_allocation.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free throughout, which GCC cannot see
// once it inlines the library's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> largestAllocation{0};
// Live bytes as malloc_usable_size counts them, the same on both sides.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBase{0};
std::atomic<std::size_t> peakBytes{0};

void RaiseTo(std::atomic<std::size_t>& value, std::size_t candidate) {
  std::size_t seen = value.load();
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}
}  // namespace

void* operator new(std::size_t size) {
  RaiseTo(largestAllocation, size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    RaiseTo(peakBytes, liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) liveBytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace nivra::testsupport {

void ResetLargestAllocation() { largestAllocation = 0; }
std::size_t LargestAllocation() { return largestAllocation.load(); }

void ResetPeakAllocation() {
  peakBase = liveBytes.load();
  peakBytes = peakBase.load();
}
std::size_t PeakAllocationGrowth() {
  std::size_t peak = peakBytes.load();
  std::size_t base = peakBase.load();
  return peak > base ? peak - base : 0;
}

}  // namespace nivra::testsupport
