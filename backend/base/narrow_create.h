// The program's one way of creating a file that holds protected or exported
// data: the vault, exported files and archives (the server's certificate is
// replaced whole instead, see replace_file.h). The file ends up readable and
// writable by its owner only.
#pragma once

#include <filesystem>

#include "backend/base/file.h"

namespace nivra {

// Opens `path` read-write, creating it or emptying it, and restricts it to
// mode 0600. The caller closes the returned file.
Result<File> NarrowCreate(const std::filesystem::path& path);

// Like NarrowCreate, but fails with ErrExist instead of emptying a file that
// is already there: for files that must never be overwritten.
Result<File> NarrowCreateNew(const std::filesystem::path& path);

}  // namespace nivra
