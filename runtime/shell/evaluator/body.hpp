// Rule body evaluation: turns a body into its solutions, one `EvalRow` per way the visible
// tuples and mapper atoms satisfy it, each with its bindings and one witness per clause that
// left evidence. Relation and atom clauses join; negations filter; comparisons test;
// assignments bind the value of a term, a helper call or an aggregate. Rows come out in the
// nesting order of the joins over tuple keys in byte order, so the result depends on content
// only. Called per rule per round by the fixpoint, and by invariant checking.
#pragma once

#include <string_view>
#include <vector>

#include "shell/evaluator/binding.hpp"
#include "shell/evaluator/compile.hpp"
#include "shell/evaluator/helpers.hpp"
#include "shell/evaluator/supports.hpp"

namespace tesmar::shell::evaluator {

// Position indexes over relation values, built on first use and valid as long as those values
// are unchanged (one round of a stratum). They only narrow the tuples a join or a negation
// walks to those whose cell has the bound value's canonical text, in tuple-key order, so the
// rows are exactly those of a full scan.
struct JoinIndexes {
  TextMap<std::map<std::size_t, RelationPositionIndex>> positions;
};

// What every clause of one body reads; all of it is read only but the index cache.
struct BodyContext {
  std::string_view rule_id;
  const RelationValues& values;
  const AtomIndex& atoms;
  const AtomRowOccurrences& occurrences;
  const HelperRegistry& helpers;
  JoinIndexes* indexes = nullptr;
};

struct AggregateRow {
  EvalRow row;
  CanonicalValue value;
  ProvenanceClauseWitness witness;
};

struct HelperCallOutcome {
  CanonicalValue value;
  ProvenanceClauseWitness witness;
};

// Chooses the seeded evaluation for rules with a shape plan, else the plain one.
Eval<std::vector<EvalRow>> evaluate_rule_rows(const CompiledRule& rule, const RelationValues& values,
                                              const AtomIndex& atoms, const AtomRowOccurrences& occurrences,
                                              const HelperRegistry& helpers, JoinIndexes* indexes = nullptr);
Eval<std::vector<EvalRow>> evaluate_body_rows(const BodyContext& context, const std::vector<OntologyClause>& body);
// The rows after one clause at position `ordinal`, for the clauses seeded evaluation shares.
Eval<std::vector<EvalRow>> evaluate_clause(const BodyContext& context, std::uint32_t ordinal,
                                           const OntologyClause& clause, std::vector<EvalRow> rows);

Eval<ProvenanceWitnessDetail> relation_witness_detail(const OntologyRelationAtom& atom, const Tuple& tuple,
                                                      const AtomRowOccurrences* occurrences, const Bindings& bindings);
Bindings bindings_for_atom(const Bindings& bindings, const OntologyAtomBuiltin& atom);
// Extends `row` by one relation tuple, or nullopt when the terms do not unify with it.
Eval<std::optional<EvalRow>> join_relation_tuple(const BodyContext& context, std::uint32_t ordinal,
                                                 const OntologyRelationAtom& atom, const EvalRow& row,
                                                 const Tuple& tuple);
std::optional<EvalRow> join_atom_occurrence(std::uint32_t ordinal, const OntologyAtomBuiltin& atom, const EvalRow& row,
                                            const AtomOccurrence& occurrence);

Eval<std::vector<EvalRow>> evaluate_negated_relation_clause(const BodyContext& context, std::uint32_t ordinal,
                                                            const std::vector<EvalRow>& rows,
                                                            const OntologyNegatedRelation& clause);
Eval<std::vector<EvalRow>> evaluate_negated_atom_clause(const BodyContext& context, std::uint32_t ordinal,
                                                        const std::vector<EvalRow>& rows,
                                                        const OntologyNegatedAtomBuiltin& clause);
Eval<std::vector<EvalRow>> evaluate_comparison_clause(const BodyContext& context, const std::vector<EvalRow>& rows,
                                                      const OntologyComparison& clause);
Eval<std::vector<EvalRow>> evaluate_assignment_clause(const BodyContext& context, std::uint32_t ordinal,
                                                      const std::vector<EvalRow>& rows,
                                                      const OntologyAssignment& clause);
Eval<std::vector<EvalRow>> evaluate_aggregate_comparison_clause(const BodyContext& context, std::uint32_t ordinal,
                                                                const std::vector<EvalRow>& rows,
                                                                const OntologyAggregateComparison& clause);

Eval<HelperCallOutcome> evaluate_helper_call(std::string_view rule_id, bool record_ordinal, std::uint32_t ordinal,
                                             const Bindings& bindings, const OntologyHelperCall& call,
                                             const HelperRegistry& helpers);
Eval<std::vector<AggregateRow>> evaluate_aggregate_rows(std::string_view rule_id, std::uint32_t ordinal,
                                                        const EvalRow& row, const OntologyAggregateExpr& aggregate,
                                                        const RelationValues& values,
                                                        const AtomRowOccurrences& occurrences,
                                                        JoinIndexes* indexes = nullptr);
ProvenanceClauseWitness aggregate_witness(std::uint32_t ordinal, const OntologyAggregateExpr& aggregate,
                                          Bindings group_bindings, CanonicalValue value,
                                          std::vector<std::string> fact_ids, std::vector<CanonicalValue> tuples,
                                          std::vector<CanonicalValue> values);

EvaluatorReplayError not_materialized(std::string_view rule_id, std::string_view relation);

}  // namespace tesmar::shell::evaluator
