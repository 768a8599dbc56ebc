// Overwriting a freed region of the vault with random bytes, one pass.
#pragma once

#include <cstdint>
#include <filesystem>

#include "backend/base/error.h"

namespace nivra::filestoreutils {

inline const Error ErrOverwrite{"error overwriting data"};

// Writes fresh random bytes over [offset, offset + length) in chunks and
// flushes them to stable storage. The vault must exist; it never grows.
Status SecurelyOverwriteFileData(const std::filesystem::path& vaultPath, std::int64_t offset, std::int64_t length);

}  // namespace nivra::filestoreutils
