// The characters a received name may not keep: control bytes, and the
// Unicode direction controls that make a name read as another one
// ("a\u202Egpj.sh" shows as "ash.jpg").
#pragma once

#include <string>
#include <string_view>

namespace nivra {

// The name with each C0 control byte, DEL and direction control (U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) replaced by one '_'. Every
// other byte is kept as it is, ill-formed UTF-8 included.
std::string ReplaceNameControls(std::string_view name);

}  // namespace nivra
