// http_transport.js, compiled in.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::devhost::transportjs {

std::span<const platform::EmbeddedFile> Files();

}  // namespace nivra::devhost::transportjs
