#include "backend/platform/embed/page_request.h"

#include <algorithm>

namespace nivra::platform {

const EmbeddedFile* FindFile(std::span<const EmbeddedFile> files, std::string_view path) {
  auto found = std::ranges::find(files, path, &EmbeddedFile::path);
  return found == files.end() ? nullptr : &*found;
}

const EmbeddedFile* ResolvePageRequest(std::span<const EmbeddedFile> page, std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.starts_with("/assets/")) return FindFile(page, path);
  return FindFile(page, "/index.html");
}

}  // namespace nivra::platform
