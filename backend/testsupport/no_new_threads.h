// Makes thread creation fail for real, the way an exhausted pid or thread
// limit does: `std::thread` throws std::system_error (EAGAIN). The tests run
// as root, which ignores RLIMIT_NPROC, so the failure comes from a seccomp
// filter instead: it refuses the kernel's thread-making calls on one thread
// and on whatever that thread starts, and leaves the rest of the process, and
// forking, alone.
#pragma once

#include <functional>

namespace nivra::testsupport {

// Runs `body` on a fresh thread that cannot start threads. False, with `body`
// not run, where the filter cannot be installed or does not take effect.
bool RunWithoutNewThreads(const std::function<void()>& body);

}  // namespace nivra::testsupport
