#include "shell/evaluator/reference_evaluation.hpp"

#include "core/error/try.hpp"
#include "shell/evaluator/body.hpp"
#include "shell/evaluator/materialize.hpp"
#include "shell/evaluator/provenance.hpp"
#include "shell/evaluator/supports.hpp"

namespace tesmar::shell::evaluator::reference {
namespace {

RelationSupports empty_supports(const std::vector<std::string>& names) {
  RelationSupports supports;
  for (const auto& name : names) supports[name];
  return supports;
}

RelationSupports stratum_entries(const RelationSupports& supports, const std::vector<std::string>& relations) {
  RelationSupports out;
  for (const auto& name : relations) {
    auto it = supports.find(name);
    out[name] = it == supports.end() ? RelationSupport{} : it->second;
  }
  return out;
}

struct EvaluationInputs {
  const CompiledProgram& program;
  const AtomIndex& atoms;
  const AtomRowOccurrences& occurrences;
  const HelperRegistry& helpers;
};

// Records every row of one rule as a head tuple with its justification.
Eval<void> record_rule_rows(const EvaluationInputs& in, const CompiledRule& rule, const RelationValues& values,
                            JoinIndexes& indexes, RelationSupports& into) {
  auto rows = TESMAR_TRY(evaluate_rule_rows(rule, values, in.atoms, in.occurrences, in.helpers, &indexes));
  for (const auto& row : rows) {
    auto tuple = TESMAR_TRY(
        materialize_head_tuple(rule.rule_id, rule.head.name, in.program.relation_fields, rule.head.terms, row));
    const std::string key = tuple_key(tuple);
    auto justification = TESMAR_TRY(build_rule_justification(rule, tuple, row));
    TupleSupport& support = into[rule.head.name][key];
    support.tuple = std::move(tuple);
    std::string id = justification.justification_id;
    support.justifications.insert_or_assign(std::move(id), std::move(justification));
  }
  return {};
}

}  // namespace

Eval<EvaluatorRuntime::DetailedEvaluation> evaluate_with_supports(const CompiledProgram& program,
                                                                  const HelperRegistry& helpers,
                                                                  EvaluatorCheckpointState state) {
  const AtomIndex atoms = build_atom_index(state.atom_batches);
  auto base = TESMAR_TRY(build_atom_relation_supports(state.atom_batches, program.relations, program.relation_fields));
  const EvaluationInputs in{program, atoms, base.occurrences, helpers};

  RelationSupports derived = empty_supports(program.relation_names);
  RelationSupports visible = empty_supports(program.relation_names);
  RelationSupports assertion_supports = empty_supports(program.relation_names);
  RelationSupports retraction_supports = empty_supports(program.relation_names);
  apply_relation_supports(visible, base.supports);
  EvaluatorRuntimeDiagnostics diagnostics;

  for (std::size_t s = 0; s < program.strata.size(); ++s) {
    const CompiledStratum& stratum = program.strata[s];
    const auto& relations = stratum.relations;
    for (std::size_t round = 1;; ++round) {
      RelationSupports next = empty_supports(relations);
      const RelationValues values = relation_values_for_stratum(visible, derived, relations);
      JoinIndexes indexes;
      for (std::size_t index : stratum.rules) {
        const CompiledRule& rule = program.rules[index];
        if (rule.mutation) continue;
        TESMAR_TRY(record_rule_rows(in, rule, values, indexes, next));
      }
      const bool converged = stratum_entries(derived, relations) == next;
      apply_relation_supports(derived, next);
      if (converged) {
        diagnostics.stratum_iterations.push_back({s, round});
        break;
      }
      if (round + 1 == kStratumRoundLimit) {
        return std::unexpected(EvaluatorReplayError::make(EvaluatorReplayError::Kind::NoFixedPoint,
                                                          {std::to_string(s), std::to_string(kStratumRoundLimit)}));
      }
    }
    const RelationSupports final_derived = stratum_entries(derived, relations);
    const RelationValues values = relation_values_for_stratum(visible, final_derived, relations);
    RelationSupports asserted = empty_supports(relations);
    RelationSupports retracted = empty_supports(relations);
    JoinIndexes indexes;
    for (std::size_t index : stratum.rules) {
      const CompiledRule& rule = program.rules[index];
      if (!rule.mutation) continue;
      TESMAR_TRY(record_rule_rows(in, rule, values, indexes,
                                                  *rule.mutation == OntologyMutation::Assert ? asserted : retracted));
    }
    apply_relation_supports(visible, merge_visible_supports(final_derived, asserted, retracted, relations));
    apply_relation_supports(assertion_supports, asserted);
    apply_relation_supports(retraction_supports, retracted);
  }

  auto facts = TESMAR_TRY(materialize_facts(visible, program.relations, false));
  auto intents = TESMAR_TRY(materialize_facts(visible, program.relations, true));
  RelationSupports provenance = merge_provenance_supports(visible, assertion_supports, retraction_supports);
  auto assertions = TESMAR_TRY(materialize_mutations(assertion_supports, provenance, OntologyMutation::Assert));
  auto retractions = TESMAR_TRY(materialize_mutations(retraction_supports, provenance, OntologyMutation::Retract));
  auto contradictions = TESMAR_TRY(materialize_contradictions(assertions, retractions));
  const RelationValues final_values = supports_to_relation_values(visible);
  auto violations = TESMAR_TRY(evaluate_invariants(program.invariants, final_values, atoms, base.occurrences, helpers));
  auto edges = TESMAR_TRY(materialize_provenance(visible, contradictions, assertions, retractions));

  state.facts = std::move(facts);
  state.intents = std::move(intents);
  state.assertions = std::move(assertions);
  state.retractions = std::move(retractions);
  state.contradictions = std::move(contradictions);
  state.invariant_violations = std::move(violations);
  state.provenance_edges = std::move(edges);
  state.canonicalize();
  diagnostics.convergence_status = "converged";
  return EvaluatorRuntime::DetailedEvaluation{std::move(state), std::move(diagnostics), std::move(visible),
                                              std::move(provenance)};
}

}  // namespace tesmar::shell::evaluator::reference
