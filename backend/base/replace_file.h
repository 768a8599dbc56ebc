// Replacing a file's whole content as one step: the new content is written
// into a new owner-only file beside it, flushed, and renamed over the old
// one. Nothing is ever written through the path itself, so a symbolic link
// planted there is replaced, not followed, and its target stays untouched;
// and a crash leaves either the old file or the new one, never a part.
#pragma once

#include <filesystem>

#include "backend/base/bytes.h"
#include "backend/base/error.h"

namespace nivra {

// Makes `path` a regular file of mode 0600 holding exactly `content`. On
// failure the file at `path` is as it was and no staging file is left.
Status ReplaceFile(const std::filesystem::path& path, ByteView content);

}  // namespace nivra
