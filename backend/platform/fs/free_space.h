// How much a file system still takes.
#pragma once

#include <cstdint>
#include <filesystem>

#include "backend/base/error.h"

namespace nivra::platform {

// Bytes that an unprivileged process may still write on the file system
// that holds `path` (blocks free to non-root users, not those kept for root).
Result<std::uint64_t> AvailableBytes(const std::filesystem::path& path);

}  // namespace nivra::platform
