// Looks into every block the program frees through operator delete for one
// text, for tests that prove a secret does not outlive its use in freed
// memory. Linking this replaces the program's global operator new and
// delete; engines with allocators of their own (SQLite, OpenSSL, GLib) are
// not seen.
#pragma once

#include <string_view>

namespace nivra::testsupport {

// Starts counting the freed blocks that hold `needle` (at most 256 bytes).
// The needle is copied into static storage, never the heap.
void WatchFreedBlocksFor(std::string_view needle);

// Stops watching and answers how many freed blocks held the needle.
int StopWatchingFreedBlocks();

}  // namespace nivra::testsupport
