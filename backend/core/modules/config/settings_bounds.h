// The bounds a settings file must keep before it reaches the TOML parser.
// TOML++ builds nested tables by recursion: a dotted key or a table header
// some 40,000 levels deep (an 80 KB file) overflows the stack and ends the
// process at every unlock. The settings hold three flat keys, so a file that
// is large or nested at all deeply is refused unread.
//
// The nesting is measured by one pass over the bytes, without recursion and
// without parsing: it follows TOML's strings and comments exactly (a dot or a
// bracket inside either is not structure) and counts every level a value can
// sit at, erring towards more:
// - each dot of a key, each array and each inline table adds one level;
// - a table header [a.b.c] counts its last name once and every earlier name
//   twice, since each of them may name an array of tables and its element;
//   [[a.b]] counts its last name twice as well;
// - a line of the top table starts again from its header's level.
#pragma once

#include <cstddef>
#include <string_view>

namespace nivra::config {

inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
inline constexpr std::size_t kMaxSettingsNesting = 8;

// The deepest level of `text` as measured above, or any value above
// `stopAbove` once it is reached.
std::size_t TomlNestingDepth(std::string_view text, std::size_t stopAbove);

// At most kMaxSettingsBytes long and nested at most kMaxSettingsNesting deep.
bool WithinSettingsBounds(std::string_view text);

}  // namespace nivra::config
