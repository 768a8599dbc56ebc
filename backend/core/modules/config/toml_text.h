// Text made safe for TOML++ 3.3 (Debian 12's), which reaches
// __builtin_unreachable(), undefined behaviour, when it asks whether a
// character of some blocks is whitespace (after a value, or after the
// line-ending backslash of a multi-line string): its generated table misses
// U+00A1-U+0499, U+2C5E-U+2FFF, U+3001-U+3057 and U+FB26-U+FEFE. Found by the
// settings fuzzer.
//
// None of those characters is whitespace, and the parser treats every
// non-ASCII character that is not whitespace alike: it may stand in strings
// and comments and nowhere else. So each one is written as two characters of
// the Supplementary Private Use Area-A, which the table answers for: a marker,
// U+F0000, then U+F0001 plus its position among them; a marker that was in
// the text is written twice. No other character changes. Every encoded text
// decodes one way only, so the document stays exactly as valid, its keys as
// distinct and every number in it unchanged.
#pragma once

#include <string>
#include <string_view>

namespace nivra::config {

// `text` with the encoding applied to every well-formed UTF-8 sequence; all
// other bytes, invalid UTF-8 included, stay as they are.
std::string EncodeUnclassified(std::string_view text);

// Whether TOML++ 3.3 fails to classify `c` as whitespace or not.
bool IsUnclassified(char32_t c);

}  // namespace nivra::config
