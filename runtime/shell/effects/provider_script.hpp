// Deterministic provider scripts: an app's Rhai file that answers effect requests instead of an
// outside service (model resources and HTTP resources in provider mode "deterministic"). The
// script defines `deterministic_response(request)`; its top-level statements run before every
// call in a fresh scope, under the default script budget (never the app's mapper budgets) with
// the time limit counted from the run. Nothing is cached: each call compiles afresh.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "shell/effects/error.hpp"

namespace tesmar::shell::effects {

inline constexpr std::string_view kDeterministicResponseFunction = "deterministic_response";

// The value `deterministic_response` returned for `request`, or the failure's message. The label
// (the script's full path) names the script in every message and in the interpreter's errors.
[[nodiscard]] std::expected<core::canonical::CanonicalValue, EffectDriverError> invoke_deterministic_provider_script(
    std::string_view label, std::string_view source, const core::canonical::CanonicalValue& request);

}  // namespace tesmar::shell::effects
