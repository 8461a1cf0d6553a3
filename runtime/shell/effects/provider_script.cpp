#include "shell/effects/provider_script.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "shell/manifest/mapper_resource_limits.hpp"
#include "shell/mapper/sandbox_engine.hpp"
#include "shell/mapper/script_value.hpp"

namespace tesmar::shell::effects {

std::expected<core::canonical::CanonicalValue, EffectDriverError> invoke_deterministic_provider_script(
    std::string_view label, std::string_view source, const core::canonical::CanonicalValue& request) {
  const std::string quoted = "'" + std::string(label) + "'";
  // The default budget, whatever the app's mapper budgets say: a provider script answers effects,
  // it is not one of the app's mappers.
  const manifest::MapperResourceLimits limits;
  const rhai::Engine compiler = mapper::build_rhai_sandbox_engine(limits, std::nullopt, true);
  auto script = compiler.compile(source);
  if (!script) {
    return std::unexpected(EffectDriverError{"failed to compile deterministic provider script " + quoted + ": " +
                                             rhai::message(script.error())});
  }
  script->set_source(std::string(label));
  const auto functions = script->functions();
  const bool defined = std::any_of(functions.begin(), functions.end(),
                                   [](const rhai::FnInfo& f) { return f.name == kDeterministicResponseFunction; });
  if (!defined) {
    return std::unexpected(EffectDriverError{"deterministic provider script " + quoted + " must export `fn " +
                                             std::string(kDeterministicResponseFunction) + "(request)`"});
  }
  const rhai::Engine runner = mapper::build_rhai_sandbox_engine(limits, std::chrono::steady_clock::now(), true);
  auto argument = mapper::canonical_to_dynamic(request);
  if (!argument) {
    return std::unexpected(EffectDriverError{"failed to convert deterministic provider request for " + quoted + ": " +
                                             mapper::message(argument.error())});
  }
  std::vector<rhai::Value> args;
  args.push_back(std::move(*argument));
  auto result = runner.call_fn(*script, kDeterministicResponseFunction, std::move(args));
  if (!result) {
    return std::unexpected(EffectDriverError{"deterministic provider script " + quoted +
                                             " failed to execute: " + rhai::message(result.error())});
  }
  auto value = mapper::dynamic_to_canonical(*result);
  if (!value) {
    return std::unexpected(
        EffectDriverError{"deterministic provider script " + quoted +
                          " returned a value that could not be decoded as a canonical JSON-like value: " +
                          mapper::message(value.error())});
  }
  return std::move(*value);
}

}  // namespace tesmar::shell::effects
