// How both hosts answer the page's own requests from the embedded build.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "backend/platform/embed/embedded_file.h"

namespace nivra::platform {

// The page's document as a host serves it, with the policy that goes with it.
struct PageDocument {
  std::string html;
  std::string contentSecurityPolicy;
};

// The page may load its own files and nothing else; data: images are for the
// QR code, which is drawn into a PNG data URL. The styling library writes its
// rules into <style> elements, which the policy admits only when they carry
// `styleNonce`; the library finds it in <meta property="csp-nonce">.
// `headStart` goes first into <head>, before every script of the page's own.
PageDocument PreparePageDocument(std::string_view indexHtml, std::string_view styleNonce,
                                 std::string_view headStart = {});

// A fresh nonce for one run of a host: 128 random bits in hex.
std::string NewStyleNonce();

// The file that answers a request for `target` (a path, possibly with a query
// or fragment). Anything under /assets/ must name a file exactly; every other
// path is a client-side route and gets the document, so a reload on
// /folder/3 still shows the page. nullptr means "not found".
const EmbeddedFile* ResolvePageRequest(std::span<const EmbeddedFile> page, std::string_view target);

}  // namespace nivra::platform
