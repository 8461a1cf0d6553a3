#include "shell/replay/shadow_replay.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "shell/evaluator/body.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/materialize.hpp"
#include "shell/evaluator/provenance.hpp"
#include "shell/evaluator/runtime.hpp"
#include "shell/evaluator/supports.hpp"
#include "shell/helper/evaluator_helpers.hpp"

namespace tesmar::shell::replay {
namespace {

using namespace evaluator;  // the evaluator's building blocks, used one after another below
using Clock = std::chrono::steady_clock;

template <typename T>
void write_list(json::Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) evaluator::write_json(w, item);
  w.end_array();
}

RelationSupports empty_supports(const std::vector<std::string>& relations) {
  RelationSupports out;
  for (const auto& r : relations) out.emplace(r, RelationSupport{});
  return out;
}

// Evaluates the rules of `indexes` selected by `wanted` once against `values` and records every
// row's head tuple and justification in `into` (a later justification with the same id replaces
// the earlier one).
Eval<void> collect_rule_rows(const ShadowEvaluatorRuntime& runtime, const CompiledStratum& stratum,
                             const RelationValues& values, const AtomIndex& atoms,
                             const AtomRowOccurrences& occurrences, std::optional<OntologyMutation> wanted,
                             RelationSupports& into) {
  const CompiledProgram& program = runtime.program();
  for (std::size_t index : stratum.rules) {
    const CompiledRule& rule = program.rules[index];
    if (rule.mutation != wanted) continue;
    const BodyContext context{rule.rule_id, values, atoms, occurrences, runtime.helpers(), nullptr};
    auto rows = evaluate_body_rows(context, rule.body);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& row : *rows) {
      auto head = materialize_head_tuple(rule.rule_id, rule.head.name, program.relation_fields, rule.head.terms, row);
      if (!head) return std::unexpected(std::move(head.error()));
      std::string key = tuple_key(*head);
      auto justification = build_rule_justification(rule, *head, row);
      if (!justification) return std::unexpected(std::move(justification.error()));
      TupleSupport& support = into[rule.head.name][key];
      support.tuple = std::move(*head);
      std::string id = justification->justification_id;
      support.justifications.insert_or_assign(std::move(id), std::move(*justification));
    }
  }
  return {};
}

bool same_entries(const RelationSupports& a, const RelationSupports& b, const std::vector<std::string>& relations) {
  for (const auto& r : relations) {
    const auto x = a.find(r);
    const auto y = b.find(r);
    const bool x_empty = x == a.end() || x->second.empty();
    const bool y_empty = y == b.end() || y->second.empty();
    if (x_empty != y_empty) return false;
    if (!x_empty && x->second != y->second) return false;
  }
  return true;
}

ReplayError wrap(EvaluatorReplayError e) { return ReplayError{std::move(e)}; }

}  // namespace

std::expected<ShadowEvaluatorRuntime, EvaluatorBuildError> ShadowEvaluatorRuntime::compile_with_rule_shapes(
    OntologyProgram program, std::span<const helper::HelperSource> helper_sources,
    const std::vector<EvaluatorRuleShape>& rule_shapes) {
  auto compiled = CompiledProgram::compile_with_options(std::move(program), false, rule_shapes);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  std::shared_ptr<const HelperRegistry> helpers;
  if (!helper_sources.empty()) {
    auto registry = helper::evaluator_helper_compiler(
        std::vector<helper::HelperSource>(helper_sources.begin(), helper_sources.end()))();
    if (!registry)
      return std::unexpected(EvaluatorBuildError::make(EvaluatorBuildError::Kind::Helper, {registry.error().text}));
    helpers = std::move(*registry);
  }
  return ShadowEvaluatorRuntime(std::move(*compiled), std::move(helpers));
}

ShadowEvaluatorRuntime::ShadowEvaluatorRuntime(CompiledProgram program, std::shared_ptr<const HelperRegistry> helpers)
    : program_(std::move(program)), helpers_(helpers ? std::move(helpers) : std::make_shared<EmptyHelperRegistry>()) {}

void ShadowEvaluatorState::canonicalize() {
  // The shared lists go through the checkpoint state's own canonical form, so both agree exactly.
  EvaluatorCheckpointState shared;
  shared.atom_batches = std::move(atom_batches);
  shared.facts = std::move(facts);
  shared.intents = std::move(intents);
  shared.contradictions = std::move(contradictions);
  shared.assertions = std::move(assertions);
  shared.retractions = std::move(retractions);
  shared.invariant_violations = std::move(invariant_violations);
  shared.canonicalize();
  atom_batches = std::move(shared.atom_batches);
  facts = std::move(shared.facts);
  intents = std::move(shared.intents);
  contradictions = std::move(shared.contradictions);
  assertions = std::move(shared.assertions);
  retractions = std::move(shared.retractions);
  invariant_violations = std::move(shared.invariant_violations);
  std::stable_sort(provenance_justifications.begin(), provenance_justifications.end(),
                   [](const auto& a, const auto& b) { return a.justification_id < b.justification_id; });
  provenance_justifications.erase(
      std::unique(provenance_justifications.begin(), provenance_justifications.end(),
                  [](const auto& a, const auto& b) { return a.justification_id == b.justification_id; }),
      provenance_justifications.end());
}

void ShadowEvaluatorState::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("observation_head");
  w.unsigned_integer(observation_head);
  write_list(w, "atom_batches", atom_batches);
  write_list(w, "facts", facts);
  write_list(w, "intents", intents);
  write_list(w, "contradictions", contradictions);
  write_list(w, "assertions", assertions);
  write_list(w, "retractions", retractions);
  write_list(w, "invariant_violations", invariant_violations);
  write_list(w, "provenance_justifications", provenance_justifications);
  w.end_object();
}

std::string ShadowEvaluatorState::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

Eval<std::string> ShadowEvaluatorState::revision_digest() const {
  return hash_bytes(tag::kShadowRevision, to_json(json::Layout::Compact));
}

ReplayResult<ShadowEvaluatorReplayResult> replay_shadow_evaluator_observations(
    std::string_view label, const std::vector<Observation>& observations, MapperList mappers,
    const ShadowEvaluatorRuntime& runtime) {
  const auto start = Clock::now();
  auto normalized = normalize_direct_replay_observations(observations);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  EvaluatorCheckpointState working;
  std::uint64_t mapper_runs = 0;
  std::uint64_t next_id = 0;
  for (const auto& observation : *normalized) {
    auto appended = append_observation_atoms(working, ++next_id, observation, mappers, mapper_runs);
    if (!appended) return std::unexpected(std::move(appended.error()));
  }

  const CompiledProgram& program = runtime.program();
  const std::vector<CheckpointAtomBatch> batches = working.atom_batches;
  const AtomIndex atoms = build_atom_index(batches);
  auto base = build_atom_relation_supports(batches, program.relations, program.relation_fields);
  if (!base) return std::unexpected(wrap(std::move(base.error())));

  std::vector<std::string> declared;
  for (const auto& [name, decl] : program.relations) declared.push_back(name);
  RelationSupports visible = empty_supports(declared);
  RelationSupports derived = empty_supports(declared);
  RelationSupports asserted = empty_supports(declared);
  RelationSupports retracted = empty_supports(declared);
  apply_relation_supports(visible, base->supports);

  for (std::size_t s = 0; s < program.strata.size(); ++s) {
    const CompiledStratum& stratum = program.strata[s];
    for (std::size_t iteration = 1;; ++iteration) {
      RelationSupports round = empty_supports(stratum.relations);
      const RelationValues values = relation_values_for_stratum(visible, derived, stratum.relations);
      auto collected = collect_rule_rows(runtime, stratum, values, atoms, base->occurrences, std::nullopt, round);
      if (!collected) return std::unexpected(wrap(std::move(collected.error())));
      const bool fixed = same_entries(round, derived, stratum.relations);
      apply_relation_supports(derived, round);
      if (fixed) break;
      if (iteration + 1 == kStratumRoundLimit) {
        return std::unexpected(wrap(EvaluatorReplayError::make(
            EvaluatorReplayError::Kind::NoFixedPoint, {std::to_string(s), std::to_string(kStratumRoundLimit)})));
      }
    }
    const RelationValues values = relation_values_for_stratum(visible, derived, stratum.relations);
    RelationSupports assert_round = empty_supports(stratum.relations);
    RelationSupports retract_round = empty_supports(stratum.relations);
    auto asserts =
        collect_rule_rows(runtime, stratum, values, atoms, base->occurrences, OntologyMutation::Assert, assert_round);
    if (!asserts) return std::unexpected(wrap(std::move(asserts.error())));
    auto retracts =
        collect_rule_rows(runtime, stratum, values, atoms, base->occurrences, OntologyMutation::Retract, retract_round);
    if (!retracts) return std::unexpected(wrap(std::move(retracts.error())));
    apply_relation_supports(visible, merge_visible_supports(derived, assert_round, retract_round, stratum.relations));
    apply_relation_supports(asserted, assert_round);
    apply_relation_supports(retracted, retract_round);
  }

  const RelationSupports provenance = merge_provenance_supports(visible, asserted, retracted);
  ShadowEvaluatorState state;
  auto assertions = materialize_mutations(asserted, provenance, OntologyMutation::Assert);
  if (!assertions) return std::unexpected(wrap(std::move(assertions.error())));
  auto retractions = materialize_mutations(retracted, provenance, OntologyMutation::Retract);
  if (!retractions) return std::unexpected(wrap(std::move(retractions.error())));
  const RelationValues values = supports_to_relation_values(visible);
  auto facts = materialize_facts(visible, program.relations, false);
  if (!facts) return std::unexpected(wrap(std::move(facts.error())));
  auto intents = materialize_facts(visible, program.relations, true);
  if (!intents) return std::unexpected(wrap(std::move(intents.error())));
  auto contradictions = materialize_contradictions(*assertions, *retractions);
  if (!contradictions) return std::unexpected(wrap(std::move(contradictions.error())));
  auto violations = evaluate_invariants(program.invariants, values, atoms, base->occurrences, runtime.helpers());
  if (!violations) return std::unexpected(wrap(std::move(violations.error())));

  state.observation_head = working.observation_head;
  state.atom_batches = batches;
  state.facts = std::move(*facts);
  state.intents = std::move(*intents);
  state.contradictions = std::move(*contradictions);
  state.assertions = std::move(*assertions);
  state.retractions = std::move(*retractions);
  state.invariant_violations = std::move(*violations);
  state.provenance_justifications = materialize_provenance_justifications(visible);
  state.canonicalize();
  auto digest = state.revision_digest();
  if (!digest) return std::unexpected(wrap(std::move(digest.error())));

  ShadowEvaluatorReplayResult result;
  ReplaySummary& s = result.summary;
  s.fixture = std::string(label);
  s.observation_count = normalized->size();
  s.replayed_observation_count = normalized->size();
  s.mapper_run_count = mapper_runs;
  for (const auto& b : state.atom_batches) s.atom_count += b.atoms.size();
  s.fact_count = s.fact_delta_count = state.facts.size();
  s.intent_count = s.intent_delta_count = state.intents.size();
  s.contradiction_count = s.contradiction_delta_count = state.contradictions.size();
  s.invariant_violation_count = state.invariant_violations.size();
  s.revision_digest = std::move(*digest);
  result.state = std::move(state);
  s.duration_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  return result;
}

}  // namespace tesmar::shell::replay
