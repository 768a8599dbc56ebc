/*
 * Decides which embedded file answers a request and prepares the document the page starts from. A
 * request target is cut down to its path and looked up in the table. The nonce made once per run
 * goes both into the document and into its policy, and the two must match for the page's styles to
 * be admitted.
 */
#include "backend/platform/embed/page_request.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "backend/platform/random/random.h"

namespace nivra::platform {

const EmbeddedFile* FindFile(std::span<const EmbeddedFile> files, std::string_view path) {
  auto found = std::ranges::find(files, path, &EmbeddedFile::path);
  return found == files.end() ? nullptr : &*found;
}

const EmbeddedFile* ResolvePageRequest(std::span<const EmbeddedFile> page, std::string_view target) {
  // With neither mark present, find_first_of gives npos and substr keeps the whole target.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.starts_with("/assets/")) return FindFile(page, path);
  return FindFile(page, "/index.html");
}

PageDocument PreparePageDocument(std::string_view indexHtml, std::string_view styleNonce,
                                 std::string_view headStart) {
  PageDocument doc;
  // blob: images: the viewer draws a received SVG from a Blob through <img>,
  // which shows the drawing and runs none of its scripts.
  doc.contentSecurityPolicy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'nonce-" + std::string(styleNonce) +
      "'; img-src 'self' data: blob:; connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'";
  std::string head = "\n    <meta property=\"csp-nonce\" content=\"" + std::string(styleNonce) + "\" />";
  if (!headStart.empty()) head += "\n    " + std::string(headStart);
  doc.html = indexHtml;
  constexpr std::string_view kHead = "<head>";
  const auto at = doc.html.find(kHead);
  if (at == std::string::npos) {
    doc.html.insert(0, head);
  } else {
    // The nonce's meta tag comes first, then headStart, then what the head already held.
    doc.html.insert(at + kHead.size(), head);
  }
  return doc;
}

std::string NewStyleNonce() {
  std::array<std::uint8_t, 16> bytes{};
  // Without the system's random source nothing else would work either.
  if (!FillRandom(bytes)) std::abort();
  std::string hex;
  for (const auto b : bytes) {
    char pair[3];
    // Two digits and the terminating null fill the three characters; the padding keeps 10 as 0a,
    // so 16 bytes make 32 digits.
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

}  // namespace nivra::platform
