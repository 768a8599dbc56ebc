#include "backend/base/narrow_create.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace nivra {
namespace {

Result<File> CreateOwnerOnly(const std::filesystem::path& path, int flags) {
  // Created 0600 from the start, so no other user can open it in the moment
  // before the chmod; the chmod then also narrows a file that already existed.
  auto file = File::Open(path, O_RDWR | O_CREAT | flags, 0600);
  if (!file) return file;
  if (::fchmod(file->Descriptor(), 0600) != 0) {
    Error chmodError = SystemError("chmod " + path.string(), errno);
    if (auto closed = file->Close(); !closed) return Fail(closed.error());
    return Fail(chmodError);
  }
  return file;
}

}  // namespace

Result<File> NarrowCreate(const std::filesystem::path& path) {
  return CreateOwnerOnly(path, O_TRUNC);
}

Result<File> NarrowCreateNew(const std::filesystem::path& path) {
  return CreateOwnerOnly(path, O_EXCL);
}

}  // namespace nivra
