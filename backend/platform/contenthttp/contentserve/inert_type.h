// The Content-Type a stored file is served under to the page. Only types the
// web view shows without running anything are ever named: a received HTML,
// SVG, XML or script file that ran in the page's origin could reach the
// bridge, and with it the whole vault.
#pragma once

#include <string>
#include <string_view>

namespace nivra::contentserve {

inline constexpr std::string_view kInertBinary = "application/octet-stream";
inline constexpr std::string_view kInertText = "text/plain; charset=utf-8";

// From the type the peer claimed, or else from the name's extension: an image,
// audio, video or PDF type of a fixed list, kInertText for plain text and
// source code, and kInertBinary for everything else, SVG, HTML and XML
// included. Both inputs come from the peer; the answer is always one of the
// list, whatever they hold.
std::string_view InertContentType(std::string_view claimedType, std::string_view name);

}  // namespace nivra::contentserve
