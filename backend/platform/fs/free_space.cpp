/*
 * Multiplies the block count and block size reported by statvfs into bytes, or fails with its
 * errno.
 */
#include "backend/platform/fs/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace nivra::platform {

Result<std::uint64_t> AvailableBytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return Fail(SystemError("statvfs " + path.string(), errno));
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail), static_cast<std::uint64_t>(info.f_frsize),
                             &bytes)) {
    // A product beyond 64 bits becomes the largest value instead of wrapping round to a small one.
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

}  // namespace nivra::platform
