/*
 * Turns environment variables and the password database into an ordered list of base directories,
 * then picks the first that can hold a given relative path. The candidate functions put the user's
 * directory ahead of the system ones, and FindInCandidates walks that list, creating parent
 * directories as it goes. The Documents lookup is separate: it tries a variable, then a settings
 * file, then a fixed name under the home directory, and creates nothing.
 */
#include "backend/platform/basedir/basedir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/platform/fs/directories.h"

namespace nivra::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty value has '\0' as its first character, so it fails the same test as a relative path.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// The user's own base directory: the variable when it holds an absolute path,
// else `fallback` under the home directory.
std::optional<fs::path> UserBase(const char* variable, const char* fallback) {
  if (auto dir = AbsoluteEnv(variable)) return dir;
  if (auto home = HomeDir()) return *home / fallback;
  return std::nullopt;
}

// The colon-separated list in `variable` (relative entries are skipped, as
// the convention asks), else `defaults`.
std::vector<fs::path> SystemBases(const char* variable, std::vector<fs::path> defaults) {
  const char* value = std::getenv(variable);
  // An empty variable counts as unset, but one holding nothing except relative entries gives an
  // empty list, not the defaults.
  if (value == nullptr || value[0] == '\0') return defaults;
  std::vector<fs::path> dirs;
  std::string_view rest(value);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
    // Leaving here matters: npos + 1 wraps to 0, so the last entry would be read again for ever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

std::vector<fs::path> Candidates(std::optional<fs::path> user, std::vector<fs::path> system) {
  std::vector<fs::path> all;
  // The user's directory goes first because the search takes the first usable entry; without one
  // the list holds just the system directories.
  if (user) all.push_back(std::move(*user));
  for (auto& dir : system) all.push_back(std::move(dir));
  return all;
}

}  // namespace

std::optional<fs::path> HomeDir() {
  if (auto home = AbsoluteEnv("HOME")) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                   entry->pw_dir[0] == '/') {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::vector<fs::path> DataCandidates() {
  return Candidates(UserBase("XDG_DATA_HOME", ".local/share"),
                    SystemBases("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}));
}

std::vector<fs::path> ConfigCandidates() {
  return Candidates(UserBase("XDG_CONFIG_HOME", ".config"),
                    SystemBases("XDG_CONFIG_DIRS", {"/etc/xdg"}));
}

std::vector<fs::path> CacheCandidates() {
  return Candidates(UserBase("XDG_CACHE_HOME", ".cache"), {});
}

std::optional<fs::path> StateHome() {
  return UserBase("XDG_STATE_HOME", ".local/state");
}

Result<fs::path> FindInCandidates(const std::vector<fs::path>& candidates,
                                  const fs::path& relative) {
  for (const fs::path& base : candidates) {
    fs::path joined = base / relative;
    // Just the parent is created: for Nivra/.nvault the Nivra directory appears but the file does
    // not. A failure moves on to the next base.
    if (MakeDirectories(joined.parent_path(), 0700)) return joined;
  }
  return Fail(Error::Describe(ErrNoBaseDirectory,
                              "no usable base directory for " + relative.string()));
}

namespace {

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: lines of the form
// XDG_DOCUMENTS_DIR="$HOME/Documents" or with an absolute path, as the
// xdg-user-dirs tools write them.
std::optional<fs::path> DocumentsFromUserDirs(const fs::path& file, const fs::path& home) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return std::nullopt;
  std::optional<fs::path> found;
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (!text.starts_with(key)) continue;
    text.remove_prefix(key.size());
    // The size test keeps a lone quote from passing as both the opening and the closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') continue;
    text = text.substr(1, text.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value.push_back(text[i]);
    }
    if (value == "$HOME") {
      // The loop reads on after a match, so the last usable entry in the file wins.
      found = home;
    } else if (value.starts_with("$HOME/")) {
      // Six characters cover $HOME/ with its slash, so $HOME/Papers leaves Papers. With the slash
      // kept, the path would be absolute and replace home in the join.
      found = home / value.substr(6);
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
  }
  std::fclose(in);
  return found;
}

}  // namespace

Result<fs::path> DocumentsDir() {
  if (auto dir = AbsoluteEnv("XDG_DOCUMENTS_DIR")) return *dir;
  auto home = HomeDir();
  if (!home) return Fail(Error::Describe(ErrNoBaseDirectory, "no home directory for Documents"));
  if (auto config = UserBase("XDG_CONFIG_HOME", ".config")) {
    if (auto dir = DocumentsFromUserDirs(*config / "user-dirs.dirs", *home)) return *dir;
  }
  return *home / "Documents";
}

Result<fs::path> DataFile(std::string_view relative) {
  return FindInCandidates(DataCandidates(), relative);
}

Result<fs::path> ConfigFile(std::string_view relative) {
  return FindInCandidates(ConfigCandidates(), relative);
}

Result<fs::path> CacheFile(std::string_view relative) {
  return FindInCandidates(CacheCandidates(), relative);
}

}  // namespace nivra::platform
