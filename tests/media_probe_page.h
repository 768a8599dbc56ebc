// The media probe page of the window's media kinds test, compiled in.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform::shell::mediaprobepage {

std::span<const EmbeddedFile> Files();

}  // namespace nivra::platform::shell::mediaprobepage
