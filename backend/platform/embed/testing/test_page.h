// A tiny page embedded for the tests of the request rules.
#pragma once

#include <span>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform::testpage {

std::span<const EmbeddedFile> Files();

}  // namespace nivra::platform::testpage
