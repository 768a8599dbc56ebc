// A throw-away home directory for tests: HOME and the XDG variables point into
// a fresh temporary tree for the fixture's lifetime and are restored after.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace nivra::testsupport {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Home() const { return root_ / "home"; }
  std::filesystem::path DataHome() const { return root_ / "data"; }
  std::filesystem::path ConfigHome() const { return root_ / "config"; }
  std::filesystem::path CacheHome() const { return root_ / "cache"; }
  std::filesystem::path StateHome() const { return root_ / "state"; }

  // Sets or (with nullopt) removes a variable until the fixture ends.
  void SetEnv(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Permission bits of a file or directory (mode & 0777).
unsigned PermissionBits(const std::filesystem::path& path);

std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

}  // namespace nivra::testsupport
