#include "backend/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace nivra {

Result<File> OpenRegularFile(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NONBLOCK makes the open of a FIFO return at once (or fail with ENXIO
  // for writing without a reader); on a regular file it changes nothing but
  // is cleared all the same, so the file behaves as a plain open's would.
  auto file = File::Open(path, flags | O_NONBLOCK, mode);
  if (!file) return file;
  struct stat st {};
  if (::fstat(file->Descriptor(), &st) != 0) return Fail(SystemError("stat " + path.string(), errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error::Describe(ErrNotRegularFile, "not a regular file: " + path.string()));
  if ((flags & O_NONBLOCK) == 0) {
    int status = ::fcntl(file->Descriptor(), F_GETFL);
    if (status < 0 || ::fcntl(file->Descriptor(), F_SETFL, status & ~O_NONBLOCK) != 0) {
      return Fail(SystemError("fcntl " + path.string(), errno));
    }
  }
  return file;
}

}  // namespace nivra
