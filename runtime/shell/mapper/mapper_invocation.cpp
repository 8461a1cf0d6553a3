#include <chrono>

#include "shell/mapper/atom_extraction.hpp"
#include "shell/mapper/mapper_runtime.hpp"
#include "shell/mapper/sandbox_engine.hpp"
#include "shell/mapper/sandbox_values.hpp"

namespace tesmar::shell::mapper {

namespace {

// The observation as `map_observation` sees it: its five fields as texts.
rhai::Value observation_map(const core::canonical::Observation& o) {
  rhai::Map m;
  m.emplace("kind", rhai::Value::string(o.kind));
  m.emplace("payload", rhai::Value::string(o.payload));
  m.emplace("ref", rhai::Value::string(o.ref));
  m.emplace("observed_at", rhai::Value::string(o.observed_at));
  m.emplace("source", rhai::Value::string(o.source));
  return rhai::Value::make_map(std::move(m));
}

}  // namespace

std::expected<MapperInvocationResult, MapperRuntimeError> MapperRuntime::invoke(
    const core::canonical::Observation& observation) const {
  // An oversized payload costs nothing: no script runs.
  if (observation.payload.size() > limits_.payload_limit) {
    return std::unexpected(
        MapperRuntimeError::payload_too_large(observation.ref, observation.payload.size(), limits_.payload_limit));
  }

  // The operation limit and the wall-clock limit count from here; one fresh engine per invocation.
  rhai::Engine engine = build_rhai_sandbox_engine(limits_, std::chrono::steady_clock::now(), false);
  rhai::RunOptions options;
  options.tag = make_invocation_tag(observation.ref);
  auto result = engine.call_fn(script_, kMapperEntrypoint, {observation_map(observation)}, options);
  if (!result) {
    return std::unexpected(
        map_eval_error(name_, limits_.timeout, unwrap_entry_error(result.error(), kMapperEntrypoint)));
  }

  rhai::Value value = std::move(*result);
  const rhai::Value& returned = value.deref();
  if (!returned.is_array()) {
    return std::unexpected(MapperRuntimeError::invalid_result(
        name_,
        std::string(kMapperEntrypoint) + " must return an array of atoms, got " + std::string(returned.type_name())));
  }
  auto exported = extract_export(name_, observation.ref, observation.kind, returned.arr(), limits_, relay_requirements_,
                                 atom_type_contract_);
  if (!exported) return std::unexpected(std::move(exported.error()));

  auto digest = exported->mapper_output_digest();
  if (!digest) return std::unexpected(MapperRuntimeError::from(digest.error()));
  return MapperInvocationResult{std::move(*exported), std::move(*digest)};
}

}  // namespace tesmar::shell::mapper
