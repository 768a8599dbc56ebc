// A value or the reason there is none: std::expected where the standard
// library offers it, our stand-in (expected_fallback.h) where it does not,
// as with clang 14 and libstdc++ 12, the fuzzers' compiler. Code of ours
// names these aliases and never <expected> itself, so that what a GCC build
// compiles a clang build compiles too.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include "backend/base/expected_fallback.h"
#endif

namespace nivra {

#if defined(__cpp_lib_expected)
template <typename T, typename E>
using Expected = std::expected<T, E>;
template <typename E>
using UnexpectedOf = std::unexpected<E>;
#else
template <typename T, typename E>
using Expected = fallback::Expected<T, E>;
template <typename E>
using UnexpectedOf = fallback::Unexpected<E>;
#endif

}  // namespace nivra
