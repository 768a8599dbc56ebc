#include "backend/platform/fs/directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace nivra::platform {
namespace {

bool IsDirectory(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status MakeDirectories(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty() || IsDirectory(dir)) return Ok();
  std::filesystem::path parent = dir.parent_path();
  if (parent != dir && !parent.empty()) {
    if (auto made = MakeDirectories(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Another thread or process may have made it in the meantime.
    if (err == EEXIST && IsDirectory(dir)) return Ok();
    return Fail(SystemError("mkdir " + dir.string(), err));
  }
  return Ok();
}

}  // namespace nivra::platform
