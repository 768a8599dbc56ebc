#include "backend/testsupport/largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free throughout, which GCC cannot see
// once it inlines the library's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> largestAllocation{0};
}  // namespace

void* operator new(std::size_t size) {
  std::size_t seen = largestAllocation.load();
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace nivra::testsupport {

void ResetLargestAllocation() { largestAllocation = 0; }
std::size_t LargestAllocation() { return largestAllocation.load(); }

}  // namespace nivra::testsupport
