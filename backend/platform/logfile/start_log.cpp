/*
 * Chooses the log's level and outputs from the environment and installs them in one call. Problems
 * met on the way, an unknown level name or a file that does not open, are only remembered at
 * first, because the chosen outputs are not in place until Configure has run; the warnings follow
 * it.
 */
#include "backend/platform/logfile/start_log.h"

#include <cstdlib>
#include <string>

#include "backend/platform/basedir/basedir.h"
#include "backend/platform/logfile/log_file.h"

namespace nivra::platform {
namespace {

constexpr devlog::Logger log{"log"};

}  // namespace

LogPlace StartLog() {
  LogPlace place;
  std::optional<std::string> unknown;
  // An empty value counts as unset: the default level stays and no warning is given.
  if (const char* named = std::getenv("NIVRA_LOG"); named != nullptr && named[0] != '\0') {
    if (auto level = devlog::ParseLevel(named)) {
      place.level = *level;
    } else {
      unknown = named;
    }
  }
  std::vector<std::shared_ptr<devlog::Output>> outputs{devlog::StandardError()};
  std::optional<Error> failure;
  if (auto state = StateHome()) {
    std::filesystem::path dir = *state / "nivra";
    if (auto file = LogFile::Open(dir)) {
      outputs.push_back(*file);
      place.file = dir / "nivra.log";
    } else {
      failure = file.error();
    }
  } else {
    failure = Error::Describe(ErrLogFile, "no home directory for the log");
  }
  devlog::Configure(place.level, std::move(outputs));
  if (unknown) log.Warn("NIVRA_LOG names no level (debug, info, warn, error, off): %q; using %s", *unknown,
                        devlog::LevelName(place.level));
  if (failure) log.Warn("logging to standard error only: %v", *failure);
  return place;
}

}  // namespace nivra::platform
