// A bound on how deep a TOML document may go, checked before the TOML library sees the text. The
// library builds a dotted key or table header of n parts as n nested tables and recurses through
// them, so a long enough key (`[x.a.a.a…]`) overflows the native stack of any thread; arrays and
// inline tables nest the same way, and each table header, dotted key and bracket adds its levels
// to those of the table it is written in. No manifest comes near these bounds.
#pragma once

#include <cstddef>
#include <string_view>

#include "shell/manifest/toml_reader.hpp"

namespace tesmar::shell::manifest::toml_read {

inline constexpr std::size_t kMaxKeyParts = 32;      // of one dotted key or table header
inline constexpr std::size_t kMaxNestingDepth = 64;  // tables, arrays and inline tables along one path

// One pass over the text that skips strings and comments and counts, never recursing. The first
// key or nesting over its bound is reported with its line and column; anything else, malformed
// text included, passes (the library reports its own errors).
Status check_toml_depth(std::string_view text);

}  // namespace tesmar::shell::manifest::toml_read
