// The words of a blank-separated list, as the content-type table keeps its
// aliases and extensions.
#pragma once

#include <string_view>
#include <vector>

namespace nivra::testsupport {

inline std::vector<std::string_view> Words(std::string_view words) {
  std::vector<std::string_view> out;
  while (!words.empty()) {
    const std::size_t blank = words.find(' ');
    out.push_back(words.substr(0, blank));
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
  return out;
}

}  // namespace nivra::testsupport
