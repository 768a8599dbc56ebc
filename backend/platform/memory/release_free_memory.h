// Hands memory the allocator holds free back to the system. After a crowd of
// connections goes away, the C library keeps what they freed in per-thread
// arenas (and large blocks, once freed, raise its threshold for handing them
// back at all), so a receiver that weathered a flood would otherwise stay at
// its peak size for the rest of its life.
#pragma once

namespace nivra::platform {

// Costs a walk over the allocator's free lists: call it after a large drop in
// use, not on a hot path.
void ReleaseFreeMemory();

// From now on blocks of 256 KiB and more are mapped on their own and
// unmapped when freed. By default the C library raises that threshold to the
// size of any large block freed, and from then on keeps such blocks in the
// arena of the thread that freed them: with uploads spread over a pool of
// workers, each worker's arena kept the last upload's megabytes of buffers.
// Call once, at start.
void ReturnLargeBlocksWhenFreed();

}  // namespace nivra::platform
