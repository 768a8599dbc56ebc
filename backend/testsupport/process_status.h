// One field of this process's /proc/self/status, as the number it starts
// with (VmRSS and VmHWM in KiB, Threads as a count); -1 when it is missing.
// Tests that bound what a crowd of peers costs read their own figures here.
#pragma once

#include <string_view>

namespace nivra::testsupport {

long ProcessStatusField(std::string_view field);

}  // namespace nivra::testsupport
