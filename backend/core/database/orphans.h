// A database file whose vault is gone can never be opened again: its key was
// sealed in that vault. When a new vault is created beside one, the old files
// are moved aside, never deleted, so that a fresh database can take their
// place and the old one stays for whoever can still use it.
#pragma once

#include <chrono>
#include <filesystem>

#include "backend/base/error.h"

namespace nivra::database {

// Renames `path` and its "-wal" and "-shm" companions, those that exist, to
// "<name>.orphaned-<YYYYMMDDTHHMMSSZ>" (plus the same suffixes) in the same
// directory. Does nothing when none exists.
Status SetAsideOrphanedDatabase(const std::filesystem::path& path, std::chrono::system_clock::time_point now);

}  // namespace nivra::database
