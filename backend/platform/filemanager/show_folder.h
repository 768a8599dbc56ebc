// Showing a folder in the desktop's file manager, for the user to take the
// files that Nivra wrote there.
#pragma once

#include <filesystem>
#include <functional>

#include "backend/base/error.h"

namespace nivra::platform {

// No program to open a folder with: xdg-open is not on PATH.
inline const Error ErrNoFileManager{"no folder could be opened"};

// How a folder is shown; the facade is made with one, tests record instead.
using ShowFolderFn = std::function<Status(const std::filesystem::path& dir)>;

// Hands `dir` to xdg-open, which opens it in the file manager the desktop
// prefers, and returns without waiting for the file manager. ErrNoFileManager
// when there is no xdg-open to hand it to.
Status ShowFolder(const std::filesystem::path& dir);

}  // namespace nivra::platform
