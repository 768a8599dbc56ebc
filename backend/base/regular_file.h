// Opening a file that the program reads as data it owns (the vault, the
// settings) without waiting on whatever else a path may name. Opening a FIFO
// for reading blocks until a writer comes, and a device may never answer; a
// FIFO or device planted at such a path would hang the caller for good. The
// open itself does not wait, and anything but a regular file is refused.
#pragma once

#include <filesystem>

#include "backend/base/file.h"

namespace nivra {

// What a FIFO, device, socket or directory at the path gives.
inline const Error ErrNotRegularFile{"not a regular file"};

// open(2) of `path` with `flags` (O_CLOEXEC added), refused with
// ErrNotRegularFile unless the file opened is a regular one; a symbolic link
// is followed to what it names. The returned file blocks as usual unless
// `flags` asked for O_NONBLOCK.
Result<File> OpenRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0);

}  // namespace nivra
