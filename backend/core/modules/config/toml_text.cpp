/*
 * Rewrites text so that characters from four ranges become pairs of private-use characters, while
 * other bytes are copied as they are. The encoder decodes one sequence at a time, looks its
 * character up in the range table and appends the pair, a doubled marker or the original bytes.
 * The public predicate uses the same lookup, so both agree on which characters are affected.
 */
#include "backend/core/modules/config/toml_text.h"

#include <array>

#include "backend/base/utf8.h"

namespace nivra::config {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};
// The ranges must stay disjoint: their order and sizes fix each character's index, and so its
// encoded form.
constexpr std::array<CodePointRange, 4> kUnclassified{{
    {0x00A1, 0x0499}, {0x2C5E, 0x2FFF}, {0x3001, 0x3057}, {0xFB26, 0xFEFE}}};
constexpr char32_t kMarker = 0xF0000;

// The position of `c` among the unclassified characters, or -1.
long UnclassifiedIndex(char32_t c) {
  long before = 0;
  for (const CodePointRange& range : kUnclassified) {
    if (c >= range.first && c <= range.last) return before + static_cast<long>(c - range.first);
    // Skips the whole range: the first holds 0x3F9 = 1017 characters, so U+2C5E gets index 1017.
    before += static_cast<long>(range.last - range.first + 1);
  }
  return -1;
}

// The character a well-formed UTF-8 sequence at the start of `text` encodes,
// and its length; length 0 for anything else.
std::pair<char32_t, std::size_t> DecodeOne(std::string_view text) {
  auto byte = [&](std::size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(text[at])); };
  auto continuation = [&](std::size_t at) { return at < text.size() && (byte(at) & 0xC0) == 0x80; };
  // Needs non-empty text, which the encoder's loop condition ensures.
  char32_t lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) return {(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if ((lead & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
    char32_t c = (lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    // Overlong forms and surrogates are not characters.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, 3};
  }
  if (lead >= 0xF0 && lead <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
    char32_t c = (lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) return {0, 0};
    return {c, 4};
  }
  return {0, 0};
}

}  // namespace

bool IsUnclassified(char32_t c) { return UnclassifiedIndex(c) >= 0; }

std::string EncodeUnclassified(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [c, length] = DecodeOne(text.substr(i));
    long index = length == 0 ? -1 : UnclassifiedIndex(c);
    if (index >= 0) {
      AppendUtf8(out, kMarker);
      // The added 1 keeps index 0 from producing a second marker, which would read as an escaped
      // marker.
      AppendUtf8(out, kMarker + 1 + static_cast<char32_t>(index));
    } else if (length > 0 && c == kMarker) {
      AppendUtf8(out, kMarker);
      AppendUtf8(out, kMarker);
    } else {
      out.append(text.substr(i, length == 0 ? 1 : length));
    }
    // An undecodable byte advances the scan by one, so the loop ends on malformed input too.
    i += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace nivra::config
