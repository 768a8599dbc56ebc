#include "backend/platform/fs/directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nivra::platform {
namespace {

bool IsDirectory(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new directory's name is durable only once its parent is synced; without
// that, a power cut can take the new directory away with all that was made
// durable inside it. Best effort: some file systems refuse to sync a
// directory, and then nothing more can be done.
void SyncDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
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
  SyncDirectory(parent);
  return Ok();
}

}  // namespace nivra::platform
