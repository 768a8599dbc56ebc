/*
 * Moves a database and its side files out of the way as one set, under a name that no earlier set
 * uses even in part.
 */
#include "backend/core/database/orphans.h"

#include <ctime>
#include <string>

namespace nivra::database {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCompanions[] = {"", "-wal", "-shm"};

// The time is in UTC, so names do not depend on the local zone: 1706708700 gives 20240131T134500Z.
std::string UtcStamp(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// A name whose check fails with an error counts as absent.
bool AnyExists(const fs::path& base) {
  std::error_code ec;
  for (const char* suffix : kCompanions) {
    if (fs::exists(base.string() + suffix, ec)) return true;
  }
  return false;
}

}  // namespace

Status SetAsideOrphanedDatabase(const fs::path& path, std::chrono::system_clock::time_point now) {
  if (!AnyExists(path)) return Ok();
  // A second orphan within the same second gets a counter rather than
  // replacing the first.
  fs::path target = path.string() + ".orphaned-" + UtcStamp(now);
  // Any one of the three names being taken rules out the whole target, so files of two databases
  // never share a base name. The counter starts at 1 and goes before the suffix, as in "-1-shm".
  for (int n = 1; AnyExists(target); ++n) {
    target = path.string() + ".orphaned-" + UtcStamp(now) + "-" + std::to_string(n);
  }
  for (const char* suffix : kCompanions) {
    fs::path from = path.string() + suffix;
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, target.string() + suffix, ec);
    if (ec) return Fail(Error("failed to move aside " + from.string() + ": " + ec.message()));
  }
  return Ok();
}

}  // namespace nivra::database
