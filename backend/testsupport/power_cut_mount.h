// The power-cut file system (tools/powercutfs) mounted for a test: a
// directory standing for the disk, a mount point the program under test
// writes through, and the switch that cuts the power.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backend/testsupport/child_process.h"

namespace nivra::testsupport {

class PowerCutMount {
 public:
  // Mounts `binary` over `disk` at `mount` (both must exist). With
  // `cutAtSync` the power goes by itself at that sync. Check Problem().
  PowerCutMount(const std::string& binary, const std::filesystem::path& disk, const std::filesystem::path& mount,
                std::optional<std::uint64_t> cutAtSync = std::nullopt);
  ~PowerCutMount();  // unmounts
  PowerCutMount(const PowerCutMount&) = delete;
  PowerCutMount& operator=(const PowerCutMount&) = delete;

  // Why the file system is not mounted, when it is not: no FUSE here (a
  // reason to skip), or a mount that failed or hung.
  const std::optional<std::string>& Problem() const { return problem_; }
  bool CannotMountHere() const { return cannotMountHere_; }

  void CutPower();      // through the control file, done when it returns
  void SignalCut();     // through SIGUSR1, done before the next call
  // The syncs counted so far; nothing once the power is cut.
  std::optional<std::uint64_t> Syncs() const;
  bool PowerIsCut() const;

  // Unmounts and waits for the file system to end; the disk then holds
  // exactly what a restart would find.
  void Unmount();

 private:
  std::filesystem::path mount_;
  std::unique_ptr<ChildProcess> daemon_;
  std::optional<std::string> problem_;
  bool cannotMountHere_ = false;
};

}  // namespace nivra::testsupport
