// Random (version 4) UUIDs in their 36-character lower-case text form: the
// identifiers of stored files, registration sessions and transmissions.
#pragma once

#include <string>

#include "backend/base/error.h"

namespace nivra::platform {

// 122 bits from the cryptographic random source; fails only when the source
// does.
Result<std::string> NewUUID();

}  // namespace nivra::platform
