// Helpers written as Rhai scripts: each function of a helper script (methods for a `this` type
// aside) is one helper. A script is compiled once in the sandbox without the atom functions;
// every call builds a fresh sandbox with the default limits and a wall-clock start, runs the
// script's top-level statements, then the function, so nothing survives between calls.
// The helper registry compiles scripts through this file and dispatches script calls to it.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "rhai/engine/engine.hpp"
#include "shell/helper/helper_error.hpp"
#include "shell/manifest/mapper_resource_limits.hpp"

namespace tesmar::shell::helper {

// One compiled helper script, shared by all helpers it defines.
struct RhaiHelperBundle {
  rhai::Ast script;                       // source name: the file's path
  manifest::MapperResourceLimits limits;  // always the defaults
};

// Compiles one script source; its source name becomes `path`.
[[nodiscard]] std::expected<std::shared_ptr<const RhaiHelperBundle>, HelperRuntimeError> compile_rhai_helper_bundle(
    const std::string& path, std::string_view content);

// One argument as a script value; a value that has none gives UnsupportedResult.
[[nodiscard]] std::expected<rhai::Value, HelperRuntimeError> value_to_dynamic(
    std::string_view helper_name, const core::canonical::CanonicalValue& value);

// Calls `function_name` of the bundle; errors name the helper by `helper_name`.
[[nodiscard]] std::expected<core::canonical::CanonicalValue, HelperRuntimeError> call_rhai_helper(
    const RhaiHelperBundle& bundle, std::string_view function_name, std::string_view helper_name,
    std::span<const core::canonical::CanonicalValue> arguments);

}  // namespace tesmar::shell::helper
