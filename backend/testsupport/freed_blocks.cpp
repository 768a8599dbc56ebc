/*
 * Replaces the global operator new and delete so that each block passed to these deletes is
 * searched for the needle just before it is freed. needleSize is both the switch and the
 * publication: it is stored last with release order, so a Scan that loads a nonzero size also sees
 * the needle's bytes.
 */
#include "backend/testsupport/freed_blocks.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free throughout, which GCC cannot see
// once it inlines the library's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

char needle[256];
std::atomic<std::size_t> needleSize{0};  // 0: not watching
std::atomic<int> found{0};

void Scan(const void* p, std::size_t size) {
  const std::size_t n = needleSize.load(std::memory_order_acquire);
  if (n == 0 || p == nullptr) return;
  if (memmem(p, size, needle, n) != nullptr) found.fetch_add(1);
}

}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like exhausted memory.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  // The usable size can exceed the requested one, so slack bytes are searched too.
  if (p != nullptr) Scan(p, malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t size) noexcept {
  Scan(p, size);
  std::free(p);
}

namespace nivra::testsupport {

void WatchFreedBlocksFor(std::string_view text) {
  needleSize.store(0);
  const std::size_t n = text.size() < sizeof needle ? text.size() : sizeof needle;
  memcpy(needle, text.data(), n);
  found = 0;
  needleSize.store(n, std::memory_order_release);
}

int StopWatchingFreedBlocks() {
  needleSize.store(0);
  return found.load();
}

}  // namespace nivra::testsupport
