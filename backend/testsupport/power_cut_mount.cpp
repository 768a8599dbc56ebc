#include "backend/testsupport/power_cut_mount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

namespace nivra::testsupport {

namespace fs = std::filesystem;

namespace {

// Whether a file system other than its parent's is at `mount`; a FUSE mount
// whose daemon died cannot even be looked at, and counts as mounted.
bool Mounted(const fs::path& mount) {
  struct stat parent{};
  struct stat here{};
  if (::stat(mount.parent_path().c_str(), &parent) != 0) return false;
  return ::stat(mount.c_str(), &here) != 0 || here.st_dev != parent.st_dev;
}

// Runs fusermount3 with `options` on `mount`: true once it has unmounted.
// What it prints goes nowhere, as a caller asks only whether it worked; one
// that hangs is killed after 10 seconds.
bool Fusermount(std::vector<std::string> options, const fs::path& mount) {
  options.insert(options.begin(), "fusermount3");
  options.push_back(mount.string());
  ChildProcess run(options, {}, ChildProcess::Stderr::kWithStdout);
  const auto status = run.Wait(std::chrono::seconds(10));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace

PowerCutMount::PowerCutMount(const std::string& binary, const fs::path& disk, const fs::path& mount,
                             std::optional<std::uint64_t> cutAtSync)
    : mount_(mount) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access(binary.c_str(), X_OK) != 0) {
    problem_ = "no usable /dev/fuse or no power-cut file system: cannot mount";
    cannotMountHere_ = true;
    return;
  }
  std::vector<std::string> argv{binary, disk.string(), mount.string()};
  if (cutAtSync) argv.insert(argv.end(), {"--cut-at-sync", std::to_string(*cutAtSync)});
  // auto_unmount: should the test die, the mount goes with the daemon.
  argv.insert(argv.end(), {"-o", "auto_unmount"});
  daemon_ = std::make_unique<ChildProcess>(argv);
  struct stat parent{};
  if (::stat(mount.parent_path().c_str(), &parent) != 0) {
    problem_ = "cannot stat the mount point's parent";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    struct stat mounted{};
    // The mount point exists beforehand, so stat succeeding proves nothing. A device number
    // different from the parent directory's shows that the file system is mounted there.
    if (::stat(mount.c_str(), &mounted) == 0 && mounted.st_dev != parent.st_dev) return;
    // A zero timeout checks once without sleeping; a daemon that has ended before the mount
    // appeared will not mount any more.
    if (daemon_->Wait(std::chrono::milliseconds(0))) {
      problem_ = "the power-cut file system could not mount (needs FUSE and the right to mount)";
      cannotMountHere_ = true;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      problem_ = "the power-cut file system did not mount in time";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PowerCutMount::~PowerCutMount() { Unmount(); }

void PowerCutMount::CutPower() {
  int fd = ::open((mount_ / ".powercut").c_str(), O_WRONLY);
  if (fd < 0) return;  // already cut
  (void)!::write(fd, "cut", 3);
  ::close(fd);
}

void PowerCutMount::SignalCut() {
  if (daemon_) daemon_->Signal(SIGUSR1);
}

std::optional<std::uint64_t> PowerCutMount::Syncs() const {
  int fd = ::open((mount_ / ".powercut").c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  // Zero-filled and read one byte short, so the text is terminated for strtoull.
  char text[32] = {};
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  return std::strtoull(text, nullptr, 10);
}

bool PowerCutMount::PowerIsCut() const {
  struct stat st{};
  // Only EIO counts as a cut; a missing control file gives ENOENT and answers false.
  return ::stat((mount_ / ".powercut").c_str(), &st) != 0 && errno == EIO;
}

void PowerCutMount::Unmount() {
  if (!daemon_) return;
  // Should this fail, the daemon does not end and is killed below.
  Fusermount({"-u"}, mount_);
  if (!daemon_->Wait(std::chrono::seconds(5))) {
    daemon_->Signal(SIGKILL);
    daemon_->Wait(std::chrono::seconds(5));
  }
  // Whatever still hangs there (a daemon that died without its watchdog).
  if (Mounted(mount_) && !Fusermount({"-u", "-z"}, mount_)) problem_ = "the power-cut file system stayed mounted";
  daemon_.reset();
}

}  // namespace nivra::testsupport
