// JSON for scripts: the limit walk that parsed payloads and atom field values must pass, the
// conversion of a JSON value tree into a script value, and parse_json_dynamic, the body of the
// script functions `parse_json` and `parse_json_opt`.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "rhai/eval/error.hpp"
#include "rhai/value/value.hpp"
#include "shell/mapper/mapper_error.hpp"

namespace tesmar::shell::mapper {

// The deepest nesting of arrays and objects that a value handed between scripts and the host
// may have (the outermost container is level 1). The JSON reader already refuses documents of
// 128 levels, so every parsed payload passes; the bound keeps script-built values from growing
// host trees deep enough to exhaust the native stack.
inline constexpr std::size_t kMaxValueDepth = 128;

// Walks the value depth first (array items in order, object entries in key order, each key
// before its value) and stops at the first string, key or array over the limits, or at the
// first container nested deeper than kMaxValueDepth. The failure is UnsupportedAtomValue with
// the limit message. Lengths equal to a limit pass; object maps have no entry limit. Uses an
// explicit stack, never the native one.
[[nodiscard]] std::expected<void, MapperRuntimeError> enforce_json_value_limits(const core::json::Value& value,
                                                                                const MapperResourceLimits& limits);

// null -> (), booleans, integers in the i64 range -> integers, every other number -> float,
// strings, arrays, objects -> object maps. Fails (with a reason) only past kMaxValueDepth.
[[nodiscard]] std::expected<rhai::Value, std::string> json_to_dynamic(const core::json::Value& value);

// Parses one JSON document (a repeated key keeps its last value) into a script value.
// Invalid JSON: unit when `optional`, else a NativeRuntimeFailure InvalidJson with the reader's
// message. Over a limit (also when `optional`): a NativeRuntimeFailure InvalidValue with the
// limit message.
[[nodiscard]] std::expected<rhai::Value, rhai::EvalError> parse_json_dynamic(std::string_view text,
                                                                             const MapperResourceLimits& limits,
                                                                             bool optional);

}  // namespace tesmar::shell::mapper
