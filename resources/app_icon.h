// The application icon for the window, 1024 by 1024, drawn from
// nivra-app-icon.svg at build time and compiled in.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::resources {

std::span<const platform::EmbeddedFile> Files();

}  // namespace nivra::resources
