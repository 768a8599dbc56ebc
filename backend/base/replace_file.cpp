#include "backend/base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "backend/base/file.h"
#include "backend/base/scope_guard.h"

namespace nivra {
namespace {

// A name beside `path` that nobody else is using: O_EXCL refuses any name
// that exists, a link included, and the next one is tried.
Result<File> CreateStagingFile(const std::filesystem::path& path, std::filesystem::path& staged) {
  static std::atomic<unsigned> counter{0};
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", static_cast<long>(::getpid()), counter.fetch_add(1));
    staged = path;
    staged += suffix;
    auto file = File::Open(staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (file || file.error() != ErrExist) return file;
  }
  return Fail(Error::Describe(ErrExist, "no free staging name beside " + path.string()));
}

}  // namespace

Status ReplaceFile(const std::filesystem::path& path, ByteView content) {
  std::filesystem::path staged;
  auto file = CreateStagingFile(path, staged);
  if (!file) return Fail(file.error());
  ScopeGuard removeStaged([&] { ::unlink(staged.c_str()); });
  // The umask may have narrowed the mode further, never widened it; this
  // makes it exactly 0600.
  if (::fchmod(file->Descriptor(), 0600) != 0) return Fail(SystemError("chmod " + staged.string(), errno));
  if (auto written = file->WriteAll(content); !written) return written;
  if (auto synced = file->Sync(); !synced) return synced;
  if (auto closed = file->Close(); !closed) return closed;
  if (::rename(staged.c_str(), path.c_str()) != 0) return Fail(SystemError("rename " + staged.string(), errno));
  removeStaged.Dismiss();
  // The rename itself reaches the disk with the directory.
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  if (auto dir = File::Open(directory, O_RDONLY | O_DIRECTORY)) (void)dir->Sync();
  return Ok();
}

}  // namespace nivra
