// webkit_transport.js, compiled in.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform::shell::transportjs {

std::span<const EmbeddedFile> Files();

}  // namespace nivra::platform::shell::transportjs
