#include "backend/platform/memory/release_free_memory.h"

// Any C library header says which C library this is.
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nivra::platform {

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  // Trims every arena, not only the main heap, and returns whole free pages
  // inside them too.
  ::malloc_trim(0);
#endif
}

void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // Setting the threshold at all also turns its raising off.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace nivra::platform
