// The evaluator runtime of one app: the compiled program and the app's helpers, built once
// per loaded app and only read afterwards. `evaluate` rebuilds every derived list of a
// checkpoint state from its atom batches: base supports, then each stratum to a fixpoint
// (at most 256 rounds) followed by its assert and retract rules, then facts, intents,
// mutations, contradictions, invariant violations and provenance edges, canonicalized.
// The semi-naive engine (engine.hpp) does the work; the states it hands over, and callers that
// ask for the supports, get the reference evaluation (reference_evaluation.hpp), whose results
// the engine's equal byte for byte. No thread is started; all working maps belong to one call.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/evaluator/compile.hpp"
#include "shell/evaluator/helpers.hpp"
#include "shell/evaluator/state.hpp"
#include "shell/evaluator/supports.hpp"

namespace tesmar::shell::evaluator {

namespace engine {
struct ProgramPlan;
struct Revision;
struct Carry;
}  // namespace engine

// What one evaluation leaves for the next evaluation of the same growing state by the same
// runtime (a replay's attempts, one observation after another): interned values, helper calls
// made, and ids and texts of records that did not change. Results are the same with or without
// it; a carry made by another runtime is set aside.
class EvaluationCarry {
 public:
  EvaluationCarry();
  ~EvaluationCarry();
  EvaluationCarry(EvaluationCarry&&) noexcept;
  EvaluationCarry& operator=(EvaluationCarry&&) noexcept;

 private:
  friend class EvaluatorRuntime;
  const void* owner_ = nullptr;
  std::unique_ptr<engine::Carry> carry_;
};

struct EvaluatorStratumIteration {
  std::uint64_t stratum = 0;
  std::uint64_t iterations = 0;
  friend bool operator==(const EvaluatorStratumIteration&, const EvaluatorStratumIteration&) = default;
};

struct EvaluatorRuntimeDiagnostics {
  std::string convergence_status = "unknown";
  std::vector<EvaluatorStratumIteration> stratum_iterations;
  std::vector<std::string> skipped_rule_ids;
  friend bool operator==(const EvaluatorRuntimeDiagnostics&, const EvaluatorRuntimeDiagnostics&) = default;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  static std::expected<EvaluatorRuntimeDiagnostics, json::Error> from_json_value(const json::Value& value);
};

inline constexpr std::size_t kStratumRoundLimit = 257;

// An evaluated state with its revision digest (the digest of its compact JSON in the "revision"
// domain), and that JSON itself when the caller keeps it.
struct EvaluatedRevision {
  EvaluatorCheckpointState state;
  EvaluatorRuntimeDiagnostics diagnostics;
  std::string revision_digest;
  std::optional<std::string> state_json;
};

// Compiles the app's helpers; the helper runtime plugs its registry in through this
// (shell/helper/evaluator_helpers: `evaluator_helper_compiler` of an app's helper sources).
using HelperCompiler = std::function<std::expected<std::shared_ptr<const HelperRegistry>, HelperRuntimeError>()>;

class EvaluatorRuntime {
 public:
  // Body planning on, with the rule-shape classes of the program analysis (or none).
  static std::expected<EvaluatorRuntime, EvaluatorBuildError> compile_with_rule_shapes(
      OntologyProgram program, const HelperCompiler& compile_helpers,
      const std::vector<EvaluatorRuleShape>& rule_shapes);
  // An app without helpers.
  static std::expected<EvaluatorRuntime, EvaluatorBuildError> compile_with_rule_shapes(
      OntologyProgram program, const std::vector<EvaluatorRuleShape>& rule_shapes = {});
  // A runtime over an already compiled program (the shadow runtime compiles without planning).
  EvaluatorRuntime(CompiledProgram program, std::shared_ptr<const HelperRegistry> helpers);

  Eval<std::pair<EvaluatorCheckpointState, EvaluatorRuntimeDiagnostics>> evaluate(EvaluatorCheckpointState state) const;
  // `evaluate`, then the revision digest, written and hashed with the evaluation's own texts.
  Eval<EvaluatedRevision> evaluate_revision(EvaluatorCheckpointState state, bool keep_json) const;
  // The same in place: on success the state holds the evaluated lists (the answer's `state` is
  // empty); on failure the state is as it was given.
  Eval<EvaluatedRevision> evaluate_revision_in_place(EvaluatorCheckpointState& state, bool keep_json,
                                                     EvaluationCarry* carry = nullptr) const;
  // The two evaluations `evaluate` chooses between. The semi-naive one answers nothing (and
  // leaves the state unchanged) when the state is one to hand over; given a revision, it also
  // fills in the digest (and the JSON when asked for).
  std::optional<Eval<std::pair<EvaluatorCheckpointState, EvaluatorRuntimeDiagnostics>>> evaluate_semi_naive(
      EvaluatorCheckpointState& state, engine::Revision* revision = nullptr, EvaluationCarry* carry = nullptr) const;
  Eval<std::pair<EvaluatorCheckpointState, EvaluatorRuntimeDiagnostics>> evaluate_reference(
      EvaluatorCheckpointState state) const;

  // The reference evaluation, also handing back the final supports: the visible ones (facts and
  // intents) and the merged ones that keep asserted and retracted tuples too.
  struct DetailedEvaluation {
    EvaluatorCheckpointState state;
    EvaluatorRuntimeDiagnostics diagnostics;
    RelationSupports visible_supports;
    RelationSupports provenance_supports;
  };
  Eval<DetailedEvaluation> evaluate_with_supports(EvaluatorCheckpointState state) const;

  // One helper call exactly as evaluation makes it; nothing is recorded.
  std::expected<HelperCallResult, HelperRuntimeError> invoke_helper(std::string_view name,
                                                                    const std::vector<CanonicalValue>& arguments) const;

  const CompiledProgram& program() const { return program_; }
  const HelperRegistry& helpers() const { return *helpers_; }

 private:
  CompiledProgram program_;
  std::shared_ptr<const HelperRegistry> helpers_;
  std::shared_ptr<const engine::ProgramPlan> plan_;
};

}  // namespace tesmar::shell::evaluator
