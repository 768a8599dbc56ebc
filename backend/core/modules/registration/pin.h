// The PIN a peer must give to register: six decimal digits, each drawn from
// the system's random source, so that every one of the 10^6 PINs is equally
// likely.
#pragma once

#include <string>

#include "backend/base/error.h"

namespace nivra::registration {

Result<std::string> DrawPIN();

}  // namespace nivra::registration
