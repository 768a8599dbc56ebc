// The one table of the content types Nivra knows: for each type its canonical
// name, the other names it goes by, its file extensions, the type the page is
// served it under and how the viewer shows it. Detection, exports, the
// content route, the page's viewer and nivra-send all read it, so that a type
// the viewer offers to play is also served as one the window can play.
//
// What is served is always inert: only types the web view shows without
// running anything are ever named. A received HTML, SVG, XML or script file
// that ran in the page's origin could reach the bridge, and with it the whole
// vault; such files are served as kInertBinary (the page reads drawings and
// text as bytes and never needs their type).
//
// Pure data and lookups: no state, safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace nivra::platform {

inline constexpr std::string_view kGenericBinary = "application/octet-stream";
inline constexpr std::string_view kInertBinary = kGenericBinary;
inline constexpr std::string_view kInertText = "text/plain; charset=utf-8";

// How the viewer shows a file. Every kind is drawn by an element that runs
// nothing: <img>, <video>/<audio>, the PDF renderer's canvases, text nodes.
enum class PreviewKind { kNone, kImage, kSvg, kText, kPdf, kVideo, kAudio };

// The page's name of a kind: "none", "image", "svg", "text", "pdf", "video",
// "audio".
std::string_view PreviewKindName(PreviewKind kind);

struct ContentType {
  std::string_view type;  // canonical name, lower case
  // Other names of the same type, blank-separated: what phones and browsers
  // claim, and what libmagic says where its name differs from ours.
  std::string_view aliases;
  // Blank-separated, without dots, lower case; the first is the one exports
  // get. Empty for the generic binary type.
  std::string_view extensions;
  // The Content-Type the page is served this type under.
  std::string_view served = kInertBinary;
  PreviewKind preview = PreviewKind::kNone;
  // Text formats keep libmagic's character set; for anything else a charset
  // says nothing ("binary", or a guess about bytes that are not text).
  bool textual = false;
};

std::span<const ContentType> ContentTypes();

// The entry for a type: parameters dropped, blanks trimmed, case ignored,
// aliases count. nullptr when the table does not know the type.
const ContentType* FindContentType(std::string_view type);

// The entry whose extensions hold the extension of `name` (the part after
// its last dot, case ignored; a name that is only a dot and a word, like
// ".bashrc", has none). nullptr when none does.
const ContentType* FindContentTypeOfName(std::string_view name);

// The canonical extension of an entry, without its dot; "" when it has none.
std::string_view CanonicalExtensionOf(const ContentType& entry);

// How a stored file is served and shown, from the type the peer claimed and
// its name. Both come from the peer, so neither can make anything run.
struct Presentation {
  std::string_view served;  // always inert
  PreviewKind preview;
};
Presentation PresentationOf(std::string_view claimedType, std::string_view name);

}  // namespace nivra::platform
