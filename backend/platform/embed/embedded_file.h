// Files compiled into the program (the page, the window icon, the bridge's
// page script). The build generates the tables; see cmake/EmbedFiles.cmake.
#pragma once

#include <span>
#include <string_view>

namespace nivra::platform {

struct EmbeddedFile {
  std::string_view path;         // "/index.html", "/assets/index.1a2b3c4d.js"
  std::string_view contentType;  // as sent in a Content-Type header
  std::span<const unsigned char> bytes;

  std::string_view Text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

// The file with exactly this path, or nullptr.
const EmbeddedFile* FindFile(std::span<const EmbeddedFile> files, std::string_view path);

}  // namespace nivra::platform
