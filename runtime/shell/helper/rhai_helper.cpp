#include "shell/helper/rhai_helper.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "core/text/utf8.hpp"
#include "shell/mapper/sandbox_engine.hpp"
#include "shell/mapper/sandbox_values.hpp"
#include "shell/mapper/script_value.hpp"

namespace tesmar::shell::helper {

std::expected<std::shared_ptr<const RhaiHelperBundle>, HelperRuntimeError> compile_rhai_helper_bundle(
    const std::string& path, std::string_view content) {
  if (!core::text::is_valid_utf8(content)) {
    return std::unexpected(HelperRuntimeError::rhai_compile(path, "stream did not contain valid UTF-8"));
  }
  const manifest::MapperResourceLimits limits;
  rhai::Engine engine = mapper::build_rhai_sandbox_engine(limits, std::nullopt, true);
  auto script = engine.compile(content);
  if (!script) return std::unexpected(HelperRuntimeError::rhai_compile(path, rhai::message(script.error())));
  script->set_source(path);
  return std::make_shared<const RhaiHelperBundle>(RhaiHelperBundle{std::move(*script), limits});
}

std::expected<rhai::Value, HelperRuntimeError> value_to_dynamic(std::string_view helper_name,
                                                                const core::canonical::CanonicalValue& value) {
  auto v = mapper::canonical_to_dynamic(value);
  if (!v) return std::unexpected(HelperRuntimeError::unsupported_result(std::string(helper_name)));
  return std::move(*v);
}

std::expected<core::canonical::CanonicalValue, HelperRuntimeError> call_rhai_helper(
    const RhaiHelperBundle& bundle, std::string_view function_name, std::string_view helper_name,
    std::span<const core::canonical::CanonicalValue> arguments) {
  // The timeout counts from here: building the engine and the top-level statements are part of it.
  const auto started_at = std::chrono::steady_clock::now();
  rhai::Engine engine = mapper::build_rhai_sandbox_engine(bundle.limits, started_at, true);

  std::vector<rhai::Value> args;
  args.reserve(arguments.size());
  for (const auto& a : arguments) {
    auto v = value_to_dynamic(helper_name, a);
    if (!v) return std::unexpected(std::move(v.error()));
    args.push_back(std::move(*v));
  }

  auto result = engine.call_fn(bundle.script, function_name, std::move(args));
  if (!result) {
    const rhai::EvalError* e = &result.error();
    // A failure inside the called function comes back wrapped by that call: look at what it holds.
    if (e->kind == rhai::ErrorKind::InFunctionCall && e->text == function_name && e->inner) e = e->inner.get();
    if (mapper::is_timeout(*e)) {
      return std::unexpected(HelperRuntimeError::timed_out(std::string(helper_name), bundle.limits.timeout));
    }
    if (e->kind == rhai::ErrorKind::TooManyOperations) {
      return std::unexpected(HelperRuntimeError::operation_limit(std::string(helper_name)));
    }
    return std::unexpected(HelperRuntimeError::failed(std::string(helper_name), rhai::message(*e)));
  }
  auto value = mapper::dynamic_to_canonical(*result);
  if (!value) return std::unexpected(HelperRuntimeError::unsupported_result(std::string(helper_name)));
  return std::move(*value);
}

}  // namespace tesmar::shell::helper
