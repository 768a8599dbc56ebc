// Database timestamps ("2025-03-07 14:05:09", UTC) as the page gets them:
// RFC 3339 ("2025-03-07T14:05:09Z").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nivra::filestoreutils {

// nullopt when `stored` is not a timestamp of that form; a fraction of a
// second, if the stored value has one, is kept.
std::optional<std::string> ToRfc3339(std::string_view stored);

}  // namespace nivra::filestoreutils
