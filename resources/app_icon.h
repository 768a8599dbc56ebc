// The application icon (nivra-app-icon.png, 1024 by 1024, drawn from
// nivra-app-icon.svg with `rsvg-convert -w 1024 -h 1024`), compiled in.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::resources {

std::span<const platform::EmbeddedFile> Files();

}  // namespace nivra::resources
