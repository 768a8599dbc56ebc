// The folder "Received Files" at the top level, where files land unless a
// batch names a folder of its own.
#pragma once

#include <cstdint>

#include "backend/core/database/database.h"

namespace nivra::app {

inline constexpr std::string_view kDefaultFolderName = "Received Files";

// The id of the top-level folder of that name, inserted when there is none.
// A folder of that name inside another folder does not count.
Result<std::int64_t> EnsureDefaultFolder(database::DB& db);

}  // namespace nivra::app
