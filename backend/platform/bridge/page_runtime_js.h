// page_runtime.js, compiled in.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform::bridge::runtimejs {

std::span<const EmbeddedFile> Files();

}  // namespace nivra::platform::bridge::runtimejs
