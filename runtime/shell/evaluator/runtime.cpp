#include "shell/evaluator/runtime.hpp"

#include "core/error/try.hpp"
#include "core/json/record.hpp"
#include "shell/evaluator/engine.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/reference_evaluation.hpp"

namespace tesmar::shell::evaluator {

void EvaluatorRuntimeDiagnostics::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("convergence_status", convergence_status);
  if (!stratum_iterations.empty()) {
    w.key("stratum_iterations");
    w.begin_array();
    for (const auto& s : stratum_iterations) {
      w.begin_object();
      w.key("stratum");
      w.unsigned_integer(s.stratum);
      w.key("iterations");
      w.unsigned_integer(s.iterations);
      w.end_object();
    }
    w.end_array();
  }
  if (!skipped_rule_ids.empty()) {
    w.key("skipped_rule_ids");
    w.begin_array();
    for (const auto& id : skipped_rule_ids) w.string(id);
    w.end_array();
  }
  w.end_object();
}

std::string EvaluatorRuntimeDiagnostics::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value EvaluatorRuntimeDiagnostics::to_json_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<EvaluatorRuntimeDiagnostics, json::Error> EvaluatorRuntimeDiagnostics::from_json_value(
    const json::Value& value) {
  auto r = TESMAR_TRY(json::RecordReader::open(value, "struct EvaluatorRuntimeDiagnostics"));
  EvaluatorRuntimeDiagnostics d;
  auto status = TESMAR_TRY(r.string("convergence_status"));
  d.convergence_status = std::move(status);
  if (const json::Value* list = r.find("stratum_iterations")) {
    if (!list->is_array()) return std::unexpected(json::invalid_type(*list, "a sequence"));
    for (const auto& item : list->as_array()) {
      auto s = TESMAR_TRY(json::RecordReader::open(item, "struct EvaluatorStratumIteration"));
      auto stratum = TESMAR_TRY(s.u64("stratum"));
      auto iterations = TESMAR_TRY(s.u64("iterations"));
      d.stratum_iterations.push_back({stratum, iterations});
    }
  }
  if (const json::Value* list = r.find("skipped_rule_ids")) {
    if (!list->is_array()) return std::unexpected(json::invalid_type(*list, "a sequence"));
    for (const auto& item : list->as_array()) {
      auto id = TESMAR_TRY(json::read_string(item));
      d.skipped_rule_ids.push_back(std::move(id));
    }
  }
  return d;
}

EvaluationCarry::EvaluationCarry() = default;
EvaluationCarry::~EvaluationCarry() = default;
EvaluationCarry::EvaluationCarry(EvaluationCarry&&) noexcept = default;
EvaluationCarry& EvaluationCarry::operator=(EvaluationCarry&&) noexcept = default;

EvaluatorRuntime::EvaluatorRuntime(CompiledProgram program, std::shared_ptr<const HelperRegistry> helpers)
    : program_(std::move(program)),
      helpers_(helpers ? std::move(helpers) : std::make_shared<EmptyHelperRegistry>()),
      plan_(std::make_shared<const engine::ProgramPlan>(engine::ProgramPlan::build(program_))) {}

std::expected<EvaluatorRuntime, EvaluatorBuildError> EvaluatorRuntime::compile_with_rule_shapes(
    OntologyProgram program, const HelperCompiler& compile_helpers,
    const std::vector<EvaluatorRuleShape>& rule_shapes) {
  auto compiled = TESMAR_TRY(CompiledProgram::compile_with_options(std::move(program), true, rule_shapes));
  std::shared_ptr<const HelperRegistry> helpers;
  if (compile_helpers) {
    auto registry = compile_helpers();
    if (!registry) {
      return std::unexpected(EvaluatorBuildError::make(EvaluatorBuildError::Kind::Helper, {registry.error().text}));
    }
    helpers = std::move(*registry);
  }
  return EvaluatorRuntime(std::move(compiled), std::move(helpers));
}

std::expected<EvaluatorRuntime, EvaluatorBuildError> EvaluatorRuntime::compile_with_rule_shapes(
    OntologyProgram program, const std::vector<EvaluatorRuleShape>& rule_shapes) {
  return compile_with_rule_shapes(std::move(program), HelperCompiler{}, rule_shapes);
}

std::expected<HelperCallResult, HelperRuntimeError> EvaluatorRuntime::invoke_helper(
    std::string_view name, const std::vector<CanonicalValue>& arguments) const {
  return helpers_->call(name, arguments);
}

Eval<std::pair<EvaluatorCheckpointState, EvaluatorRuntimeDiagnostics>> EvaluatorRuntime::evaluate(
    EvaluatorCheckpointState state) const {
  auto fast = evaluate_semi_naive(state);
  if (fast) return std::move(*fast);
  return evaluate_reference(std::move(state));
}

std::optional<Eval<std::pair<EvaluatorCheckpointState, EvaluatorRuntimeDiagnostics>>>
EvaluatorRuntime::evaluate_semi_naive(EvaluatorCheckpointState& state, engine::Revision* revision,
                                      EvaluationCarry* carry) const {
  using Result = Eval<std::pair<EvaluatorCheckpointState, EvaluatorRuntimeDiagnostics>>;
  engine::Carry* carried = nullptr;
  if (carry) {
    // The plan names this runtime: ids and records in the carry hold only for its program.
    if (carry->owner_ != plan_.get() || !carry->carry_) {
      carry->carry_ = std::make_unique<engine::Carry>();
      carry->owner_ = plan_.get();
    }
    carried = carry->carry_.get();
  }
  engine::Engine e(*plan_, program_, *helpers_, carried);
  // The state's edges go to the output, which moves over those that stay; until the output
  // succeeds they are the state's again whenever the evaluation stops.
  struct EdgesAside {
    EvaluatorCheckpointState& state;
    engine::Carry* carry;
    bool done = false;
    ~EdgesAside() {
      if (!carry) return;
      if (!done) state.provenance_edges = std::move(carry->previous_edges);
      carry->previous_edges.clear();
    }
  } aside{state, carried};
  if (carried) carried->previous_edges = std::move(state.provenance_edges);
  engine::Outcome outcome = e.run(state.atom_batches);
  if (outcome == engine::Outcome::NoFixedPoint) {
    return Result(std::unexpected(
        EvaluatorReplayError::make(EvaluatorReplayError::Kind::NoFixedPoint,
                                   {std::to_string(e.no_fixed_point_stratum()), std::to_string(kStratumRoundLimit)})));
  }
  EvaluatorRuntimeDiagnostics diagnostics;
  if (outcome == engine::Outcome::Done) outcome = e.materialize(state, diagnostics, revision);
  if (outcome != engine::Outcome::Done) return std::nullopt;
  aside.done = true;
  return Result(std::pair{std::move(state), std::move(diagnostics)});
}

Eval<EvaluatedRevision> EvaluatorRuntime::evaluate_revision(EvaluatorCheckpointState state, bool keep_json) const {
  auto evaluated = TESMAR_TRY(evaluate_revision_in_place(state, keep_json));
  evaluated.state = std::move(state);
  return evaluated;
}

Eval<EvaluatedRevision> EvaluatorRuntime::evaluate_revision_in_place(EvaluatorCheckpointState& state, bool keep_json,
                                                                     EvaluationCarry* carry) const {
  engine::Revision revision;
  revision.keep_json = keep_json;
  EvaluatedRevision out;
  if (auto fast = evaluate_semi_naive(state, &revision, carry)) {
    if (!*fast) return std::unexpected(std::move(fast->error()));
    state = std::move((*fast)->first);
    out.diagnostics = std::move((*fast)->second);
    out.revision_digest = std::move(revision.digest);
    if (keep_json) out.state_json = std::move(revision.json);
    return out;
  }
  // The reference takes its own copy: a failure leaves the caller's state as it was.
  auto evaluated = TESMAR_TRY(evaluate_reference(state));
  state = std::move(evaluated.first);
  out.diagnostics = std::move(evaluated.second);
  if (keep_json) {
    out.state_json = state.to_json();
    out.revision_digest = hash_bytes(tag::kRevision, *out.state_json);
  } else {
    auto digest = TESMAR_TRY(state.revision_digest());
    out.revision_digest = std::move(digest);
  }
  return out;
}

Eval<std::pair<EvaluatorCheckpointState, EvaluatorRuntimeDiagnostics>> EvaluatorRuntime::evaluate_reference(
    EvaluatorCheckpointState state) const {
  auto detailed = TESMAR_TRY(reference::evaluate_with_supports(program_, *helpers_, std::move(state)));
  return std::pair{std::move(detailed.state), std::move(detailed.diagnostics)};
}

Eval<EvaluatorRuntime::DetailedEvaluation> EvaluatorRuntime::evaluate_with_supports(
    EvaluatorCheckpointState state) const {
  return reference::evaluate_with_supports(program_, *helpers_, std::move(state));
}

}  // namespace tesmar::shell::evaluator
