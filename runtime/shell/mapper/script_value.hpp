// Conversions between script values and the host's value types: canonical values into script
// values (helper arguments and other script inputs), script values into canonical values
// (helper results, provider script output) and into JSON value trees (atom fields). Values of
// kinds without a JSON form (characters, function pointers, ranges, host values such as atoms)
// are refused, and so is nesting deeper than kMaxValueDepth.
#pragma once

#include <expected>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "rhai/value/value.hpp"
#include "shell/mapper/mapper_error.hpp"

namespace tesmar::shell::mapper {

// Null -> (), Bool, Integer -> i64, Float -> f64 (any bit pattern), String, Array, Object -> map.
// Fails (UnsupportedAtomValue with the nesting message) only past kMaxValueDepth.
[[nodiscard]] std::expected<rhai::Value, MapperRuntimeError> canonical_to_dynamic(
    const core::canonical::CanonicalValue& value);

// () -> Null, bool, i64 -> Integer, f64 -> Float, string, array, map -> Object, recursively.
// Any other kind fails with UnsupportedAtomValue "data did not match any variant of untagged
// enum CanonicalValue"; the caller reports it in its own words.
[[nodiscard]] std::expected<core::canonical::CanonicalValue, MapperRuntimeError> dynamic_to_canonical(
    const rhai::Value& value);

// The JSON form of a script value: as dynamic_to_canonical, but into a JSON value tree (non-finite
// floats are kept for the canonical check to refuse). A value without a JSON form fails with
// UnsupportedAtomValue carrying the script's type name of that value.
[[nodiscard]] std::expected<core::json::Value, MapperRuntimeError> dynamic_to_json_value(const rhai::Value& value);

}  // namespace tesmar::shell::mapper
