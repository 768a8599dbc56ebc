// How both hosts answer the page's own requests from the embedded build.
#pragma once

#include <span>
#include <string_view>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform {

// The page may load its own files and nothing else; data: images are for the
// QR code, which is drawn into a PNG data URL.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The file that answers a request for `target` (a path, possibly with a query
// or fragment). Anything under /assets/ must name a file exactly; every other
// path is a client-side route and gets the document, so a reload on
// /folder/3 still shows the page. nullptr means "not found".
const EmbeddedFile* ResolvePageRequest(std::span<const EmbeddedFile> page, std::string_view target);

}  // namespace nivra::platform
