// The largest single allocation a test program made, for tests that prove a
// reader or writer streams instead of buffering. Linking this replaces the
// program's global operator new and delete with ones that record it.
#pragma once

#include <cstddef>

namespace nivra::testsupport {

void ResetLargestAllocation();
std::size_t LargestAllocation();

}  // namespace nivra::testsupport
