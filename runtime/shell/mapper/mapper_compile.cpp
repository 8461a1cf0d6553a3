#include "shell/mapper/mapper_runtime.hpp"

#include <optional>

#include "shell/mapper/sandbox_engine.hpp"
#include "shell/mapper/sandbox_values.hpp"

namespace tesmar::shell::mapper {

namespace {

std::vector<rhai::FnInfo> functions_named(const rhai::Ast& script, std::string_view name) {
  std::vector<rhai::FnInfo> out;
  for (rhai::FnInfo& f : script.functions()) {
    if (f.name == name) out.push_back(std::move(f));
  }
  return out;
}

std::string signatures(const std::vector<rhai::FnInfo>& fns) {
  std::string out;
  for (const rhai::FnInfo& f : fns) {
    if (!out.empty()) out += ", ";
    out += f.signature();
  }
  return out;
}

}  // namespace

const rhai::EvalError& unwrap_entry_error(const rhai::EvalError& error, std::string_view function) {
  if (error.kind == rhai::ErrorKind::InFunctionCall && error.text == function && error.inner) return *error.inner;
  return error;
}

MapperRuntimeError map_eval_error(const std::string& mapper, std::chrono::nanoseconds timeout,
                                  const rhai::EvalError& error) {
  if (is_timeout(error)) return MapperRuntimeError::timed_out(mapper, timeout);
  if (error.kind == rhai::ErrorKind::TooManyOperations) return MapperRuntimeError::operation_limit_exceeded(mapper);
  if (const NativeRuntimeFailure* f = find_native_failure(error)) {
    if (f->kind == NativeRuntimeFailure::Kind::InvalidJson) return MapperRuntimeError::json_parse(f->message);
    return MapperRuntimeError::unsupported_atom_value(f->message);
  }
  return MapperRuntimeError::runtime(mapper, rhai::message(error));
}

std::expected<void, MapperRuntimeError> validate_mapper_entrypoint(const rhai::Ast& script, const std::string& mapper) {
  const std::vector<rhai::FnInfo> entries = functions_named(script, kMapperEntrypoint);
  if (entries.empty()) return std::unexpected(MapperRuntimeError::missing_entrypoint(mapper));
  if (entries.size() == 1 && entries[0].params.size() == 1 && entries[0].this_type.empty()) return {};
  return std::unexpected(MapperRuntimeError::invalid_entrypoint(mapper, signatures(entries)));
}

std::expected<std::vector<MapperAcceptanceClass>, MapperRuntimeError> extract_mapper_contract(
    const std::string& mapper, const rhai::Ast& script, const MapperResourceLimits& limits) {
  const std::vector<rhai::FnInfo> contracts = functions_named(script, kMapperContractFunction);
  const std::string fn(kMapperContractFunction);
  if (contracts.empty()) return std::vector<MapperAcceptanceClass>{};
  if (contracts.size() > 1) {
    return std::unexpected(MapperRuntimeError::invalid_contract(
        mapper, "expected at most one " + fn + "() entrypoint, found " + signatures(contracts)));
  }
  if (!contracts[0].params.empty() || !contracts[0].this_type.empty()) {
    return std::unexpected(MapperRuntimeError::invalid_contract(
        mapper, "invalid entrypoint '" + contracts[0].signature() + "'; expected " + fn + "()"));
  }
  // No invocation tag: the atom functions refuse to run inside the contract function.
  rhai::Engine engine = build_rhai_sandbox_engine(limits, std::chrono::steady_clock::now(), false);
  auto answer = engine.call_fn(script, kMapperContractFunction, {});
  if (!answer) {
    return std::unexpected(
        map_eval_error(mapper, limits.timeout, unwrap_entry_error(answer.error(), kMapperContractFunction)));
  }
  auto contract = read_mapper_contract(*answer);
  if (!contract) {
    return std::unexpected(
        MapperRuntimeError::invalid_contract(mapper, fn + "() must return a contract object: " + contract.error()));
  }
  return normalize_mapper_contract(mapper, std::move(contract->requires_relay));
}

std::expected<MapperRuntime, MapperRuntimeError> MapperRuntime::compile(std::string name, std::string_view source,
                                                                        const MapperResourceLimits& limits) {
  if (auto ok = limits.validate(); !ok) return std::unexpected(MapperRuntimeError::invalid_limits(ok.error()));
  // No start time: compiling runs nothing, so no wall-clock limit applies.
  rhai::Engine engine = build_rhai_sandbox_engine(limits, std::nullopt, false);
  auto script = engine.compile(source);
  if (!script) return std::unexpected(MapperRuntimeError::compile(name, rhai::message(script.error())));
  script->set_source(name);
  if (auto ok = validate_mapper_entrypoint(*script, name); !ok) return std::unexpected(std::move(ok.error()));
  auto requirements = extract_mapper_contract(name, *script, limits);
  if (!requirements) return std::unexpected(std::move(requirements.error()));

  MapperRuntime runtime;
  runtime.name_ = std::move(name);
  runtime.relay_requirements_ = std::move(*requirements);
  runtime.limits_ = limits;
  runtime.script_ = std::move(*script);
  return runtime;
}

}  // namespace tesmar::shell::mapper
