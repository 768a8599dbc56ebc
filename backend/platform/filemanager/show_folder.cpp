#include "backend/platform/filemanager/show_folder.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace nivra::platform {
namespace {

// The shell only finds xdg-open and starts it in the background, then ends:
// it is reaped here at once, and the file manager, which may run for hours,
// is no child of ours and leaves no zombie behind.
constexpr const char* kLaunch =
    "command -v xdg-open >/dev/null 2>&1 || exit 127\n"
    "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &";

}  // namespace

Status ShowFolder(const std::filesystem::path& dir) {
  const std::string path = dir.string();
  const char* argv[] = {"sh", "-c", kLaunch, "sh", path.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return Fail(ErrNoFileManager);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(ErrNoFileManager);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(ErrNoFileManager);
  return Ok();
}

}  // namespace nivra::platform
