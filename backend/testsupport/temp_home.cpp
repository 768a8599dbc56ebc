/*
 * Builds a temporary directory tree, points environment variables into it, and undoes both on
 * destruction. Every change goes through SetEnv, which records the earlier value in saved_ for the
 * destructor to replay. The environment belongs to the whole process, so fixtures that overlap
 * must end in reverse order of creation. The free functions at the end throw std::runtime_error
 * when a file cannot be examined, opened or written.
 */
#include "backend/testsupport/temp_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nivra::testsupport {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nivra-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so root_ can be taken from pattern only after it; the
  // directory helpers all build on root_.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(Home());
  SetEnv("HOME", Home().string());
  SetEnv("XDG_DATA_HOME", DataHome().string());
  SetEnv("XDG_CONFIG_HOME", ConfigHome().string());
  SetEnv("XDG_CACHE_HOME", CacheHome().string());
  SetEnv("XDG_STATE_HOME", StateHome().string());
  // System-wide candidates inside the tree too, so nothing outside it is touched.
  SetEnv("XDG_DATA_DIRS", (root_ / "sysdata").string());
  SetEnv("XDG_CONFIG_DIRS", (root_ / "sysconfig").string());
  SetEnv("XDG_DOCUMENTS_DIR", std::nullopt);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    // An empty optional means the variable was unset before, which differs from set to an empty
    // string.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  // Tests may have removed permissions to provoke failures; give them back so
  // the tree can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before the iterator advances, since advancing is what opens a subdirectory.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(root_, ignored);
}

void TempHome::SetEnv(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name saves its value: setting HOME twice still restores the one
  // from before the fixture.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

unsigned PermissionBits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat failed: " + path.string());
  // Drops the file type bits: 0100644 becomes 0644.
  return st.st_mode & 0777;
}

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  // An empty file sets failbit on text alone, and the result is an empty string.
  text << in.rdbuf();
  return text.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace nivra::testsupport
