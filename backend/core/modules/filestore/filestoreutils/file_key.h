// The key of one stored file: SHA-256 over the database key followed by the
// file's UUID text. Never stored; store and export derive it again.
#pragma once

#include <string_view>

#include "backend/base/bytes.h"
#include "backend/core/modules/auth/authutils/database_key.h"

namespace nivra::filestoreutils {

SecureBytes GenerateFileKey(std::string_view uuid, std::span<const std::uint8_t, 32> databaseKey);

}  // namespace nivra::filestoreutils
