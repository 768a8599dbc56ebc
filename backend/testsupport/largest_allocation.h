// The allocations a test program makes, for tests that prove a reader or
// writer streams instead of buffering, or that a parser's memory stays a
// small multiple of its input. Linking this replaces the program's global
// operator new and delete with ones that record the largest single
// allocation and the peak of the bytes allocated and not yet freed.
#pragma once

#include <cstddef>

namespace nivra::testsupport {

void ResetLargestAllocation();
std::size_t LargestAllocation();

// Starts a new peak at the bytes allocated right now.
void ResetPeakAllocation();
// How far the bytes allocated and not freed rose above their level at the
// last ResetPeakAllocation, counted as the allocator hands them out (at
// least what was asked for), by every thread of the program.
std::size_t PeakAllocationGrowth();

}  // namespace nivra::testsupport
