// Content types of received files: what the first bytes of a file say it is,
// whether that agrees with the type the peer claimed, and which extension an
// exported file of that type gets.
//
// Detection is libmagic's; our own table (content_types.h) sits on top of it
// and decides the names we use. libmagic and the phones that send us files do not always
// agree on a type's name (libmagic says "audio/x-m4a" where a phone says
// "audio/mp4"), so every entry has one canonical name, the aliases under which
// the same type is also known, and the extension exports get. Detection always
// answers with the canonical name.
//
// Office Open XML documents (docx, xlsx, pptx) are ZIP archives; libmagic
// names them only when the archive's first entries give them away within the
// bytes examined, as the files Office writes do. Otherwise they detect as
// application/zip, and a claimed docx then counts as a mismatch: the store
// only logs that, and an exported name keeps its own extension, so nothing is
// lost by not guessing harder.
//
// All functions are safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "backend/base/bytes.h"
#include "backend/platform/mime/content_types.h"

namespace nivra::platform {

// Detection never looks further into a file than this.
inline constexpr std::size_t kDetectLimit = 3072;

// Type of `data`; only its first kDetectLimit bytes are examined. The full
// type text, with parameters where the type has them (text gives
// "text/plain; charset=utf-8" or similar). kGenericBinary when nothing is
// recognised (empty input included).
std::string DetectContentType(ByteView data);

// True when `claimed` names the detected type: equal once parameters (';' and
// what follows) are dropped from both, letter case ignored, or `claimed`
// (without parameters) is one of the table's aliases for the detected type.
bool ContentTypeMatches(std::string_view claimed, std::string_view detected);

// The table's canonical extension with its dot (".png", ".jpg") for a type:
// parameters dropped, case ignored, aliases count. "" for the generic binary
// type; std::nullopt when the table does not know the type.
std::optional<std::string> CanonicalExtension(std::string_view type);

}  // namespace nivra::platform
