// Text made safe for TOML++ 3.3 (Debian 12's), which reaches
// __builtin_unreachable(), undefined behaviour, when it asks whether a
// character of some blocks is whitespace (after a value, or after the
// line-ending backslash of a multi-line string): its generated table misses
// U+00A1-U+0499, U+2C5E-U+2FFF, U+3001-U+3057 and U+FB26-U+FEFE. Found by the
// settings fuzzer.
//
// None of those characters is whitespace, and the parser treats every
// non-ASCII character that is not whitespace alike: it may stand in strings
// and comments and nowhere else. So each one is exchanged with a character of
// the Private Use Area, one for one and both ways, which keeps the document
// exactly as valid, its keys as distinct and every number in it unchanged.
#pragma once

#include <string>
#include <string_view>

namespace nivra::config {

// `text` with the exchange applied to every well-formed two- and three-byte
// UTF-8 sequence; all other bytes, invalid UTF-8 included, stay as they are.
std::string ExchangeUnclassified(std::string_view text);

}  // namespace nivra::config
