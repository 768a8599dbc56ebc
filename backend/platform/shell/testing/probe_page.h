// The probe page of the shell's bridge test, compiled in.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform::shell::probepage {

std::span<const EmbeddedFile> Files();

}  // namespace nivra::platform::shell::probepage
