// MapperRuntime: one compiled mapper script, ready to turn observations into atoms. `compile`
// checks the limits, parses the script in the sandbox, requires exactly one entry function
// `map_observation(obs)` and runs the optional `mapper_contract()` for the mapper's relay
// requirements. `invoke` runs the mapper on one observation in a fresh sandbox and returns the
// checked, canonical atoms as a mapper export with its digest; any broken rule fails the whole
// observation with one error. The app snapshot, replay, previews, analyses, verification and
// the sandboxed evaluator host compile and invoke mappers; a runtime belongs to one thread.
// Reading order of the module: this header, sandbox_engine.hpp (what a script may do),
// atom_extraction.hpp (what it may return), atom_type_contract.hpp, mapper_error.hpp.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/mapper_export.hpp"
#include "core/canonical/observation.hpp"
#include "rhai/engine/engine.hpp"
#include "shell/mapper/atom_type_contract.hpp"
#include "shell/mapper/mapper_contract.hpp"
#include "shell/mapper/mapper_error.hpp"

namespace tesmar::shell::mapper {

inline constexpr std::string_view kMapperEntrypoint = "map_observation";
inline constexpr std::string_view kMapperContractFunction = "mapper_contract";

struct MapperInvocationResult {
  core::canonical::CanonicalMapperExport mapper_export;  // the export of the invocation
  std::string mapper_output_digest;
};

class MapperRuntime {
 public:
  // `name` is named in every error and is the `mapper` of every atom and of the export; it also
  // becomes the compiled script's source name.
  [[nodiscard]] static std::expected<MapperRuntime, MapperRuntimeError> compile(std::string name,
                                                                                std::string_view source,
                                                                                const MapperResourceLimits& limits);

  // Runs the mapper on one observation. The runtime does not change, so equal observations give
  // byte-equal exports.
  [[nodiscard]] std::expected<MapperInvocationResult, MapperRuntimeError> invoke(
      const core::canonical::Observation& observation) const;

  void set_atom_type_contract(MapperAtomTypeContract contract) { atom_type_contract_ = std::move(contract); }

  const std::string& name() const { return name_; }
  const std::vector<MapperAcceptanceClass>& relay_requirements() const { return relay_requirements_; }
  const MapperResourceLimits& limits() const { return limits_; }
  const rhai::Ast& script() const { return script_; }
  const MapperAtomTypeContract& atom_type_contract() const { return atom_type_contract_; }

 private:
  MapperRuntime() = default;
  std::string name_;
  std::vector<MapperAcceptanceClass> relay_requirements_;
  MapperResourceLimits limits_;
  rhai::Ast script_;
  MapperAtomTypeContract atom_type_contract_;
};

// Exactly one `map_observation` with one parameter, not bound to a type (private is fine).
[[nodiscard]] std::expected<void, MapperRuntimeError> validate_mapper_entrypoint(const rhai::Ast& script,
                                                                                 const std::string& mapper);

// Runs `mapper_contract()` when the script defines it, under the mapper's limits and a fresh
// wall-clock start; the normalised requirements, or none without a contract function.
[[nodiscard]] std::expected<std::vector<MapperAcceptanceClass>, MapperRuntimeError> extract_mapper_contract(
    const std::string& mapper, const rhai::Ast& script, const MapperResourceLimits& limits);

// A failure of calling the entry function `function` comes back wrapped in that very call: the
// error inside it, once. Other errors are returned as they are.
const rhai::EvalError& unwrap_entry_error(const rhai::EvalError& error, std::string_view function);

// The mapper error of a script evaluation error: timeout token -> TimedOut (with the configured
// timeout), operation limit -> OperationLimitExceeded, a native JSON or value failure ->
// JsonParse / UnsupportedAtomValue, anything else -> Runtime with the interpreter's full text.
// Only the outermost error is looked at.
MapperRuntimeError map_eval_error(const std::string& mapper, std::chrono::nanoseconds timeout,
                                  const rhai::EvalError& error);

}  // namespace tesmar::shell::mapper
