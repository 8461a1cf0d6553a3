// JSON text to script values (the host-side `parse_json` of the language).
//
// Strict JSON (RFC 8259) with white space around one value. Objects become object
// maps (a repeated key keeps the last value), arrays arrays, null unit, numbers
// integers when they are whole and fit 64 bits, floats otherwise. Nesting is handled
// with an explicit stack and bounded by `max_depth`.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "rhai/value/value.hpp"

namespace tesmar::rhai {

std::expected<Value, std::string> parse_json(std::string_view text, std::size_t max_depth = 512);

}  // namespace tesmar::rhai
