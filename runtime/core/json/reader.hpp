// The strict JSON reader shared by the whole runtime.
// It reads one JSON document into a value tree and refuses everything else with the reader's
// standard messages ("trailing characters", "recursion limit exceeded", "number out of range", ...)
// plus the line and column. Nesting of 128 or more arrays/objects is refused; parsing uses an
// explicit stack, so even a million opening brackets give an error, never a crash.
// Integers keep their kind (u64 for non-negative, i64 for negative); integers beyond the 64-bit
// ranges and a negative zero written as "-0" become floats.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/json/json.hpp"

namespace tesmar::core::json {

enum class DuplicateKeys {
  Refuse,     // a key given twice in one object fails with "duplicate field `{key}`"
  LaterWins,  // the later value replaces the earlier one (generic values)
};

struct ReadOptions {
  DuplicateKeys duplicates = DuplicateKeys::Refuse;
  // Documents with this many or more levels of nested arrays and objects are refused.
  std::size_t max_depth = 128;
};

[[nodiscard]] std::expected<Value, Error> parse(std::string_view text, ReadOptions options = {});

}  // namespace tesmar::core::json
