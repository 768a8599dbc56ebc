// Directory creation with explicit permission bits.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "backend/base/error.h"

namespace nivra::platform {

// Creates `dir` and every missing parent, each new level with `mode`; an
// existing directory is left as it is. Fails when a level is not a directory.
// Each new level is made durable (its parent synced), so what is later made
// durable inside it is found again after a power cut.
Status MakeDirectories(const std::filesystem::path& dir, mode_t mode = 0700);

}  // namespace nivra::platform
