// The page's build (frontend/dist), compiled into the program.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::page {

std::span<const platform::EmbeddedFile> Files();

}  // namespace nivra::page
