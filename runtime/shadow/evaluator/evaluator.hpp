// The shadow evaluator: checks a parsed program, assigns strata, plans rule and
// invariant bodies, evaluates every stratum to a fixpoint over typed atom rows, applies
// assertion and retraction rules, checks invariants and returns one canonical result
// with provenance. It is the second implementation of the rule language, written apart from the
// shell's evaluator so that one checks the other (verification compares their results).
//
// Pure functions of their arguments: no I/O, clock or global state; every map is
// ordered by byte-wise key comparison and every walk goes in that order. Graph walks use
// explicit stacks, so no input drives the native call depth.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include "shadow/atomizer/scalar_value.hpp"
#include "shadow/evaluator/error.hpp"
#include "shadow/helper/helper.hpp"
#include "shadow/syntax/syntax.hpp"

namespace tesmar::shadow::evaluator {

using atomizer::ScalarValue;
using helper::HelperRegistry;
using Tuple = std::vector<ScalarValue>;
using Bindings = std::map<std::string, ScalarValue, std::less<>>;
template <typename T>
using Result = std::expected<T, EvaluationError>;

// ---- provenance records -------------------------------------------------------------

struct PatternValue {
  std::optional<ScalarValue> exact;  // nothing: the position was a wildcard (Any)
};

struct ClauseWitness {
  enum class Kind { Relation, Atom, NegatedRelation, NegatedAtom, HelperCall, Aggregate };
  std::uint32_t clause_ordinal = 0;
  Kind kind = Kind::Relation;
  std::string name;                   // relation, predicate or helper
  Tuple tuple;                        // relation: tuple; helper: arguments
  Bindings bindings;                  // relation/atom: bindings; aggregate: group bindings
  std::string observation_ref;        // atom
  ScalarValue value;                  // atom value, helper output, aggregate value
  std::vector<PatternValue> pattern;  // negated relation; negated atom: [observation, value]
  syntax::AggregateOp op = syntax::AggregateOp::Count;
  std::vector<Tuple> contributing_tuples;
  Tuple contributing_values;
};

struct ProvenanceRuleJustification {
  std::string rule_id;
  std::uint64_t stratum = 0;
  Bindings bindings;
  std::string head_relation;
  Tuple head_tuple;
  std::vector<ClauseWitness> clause_witnesses;
};

struct EvalRow {
  Bindings bindings;
  std::vector<ClauseWitness> witnesses;
};

struct AtomOccurrence {
  std::string observation_ref;
  ScalarValue value;
};
using AtomIndex = std::map<std::string, std::vector<AtomOccurrence>, std::less<>>;

struct AtomInput {
  std::string observation_ref;
  std::string predicate;
  ScalarValue value;
};

struct TypedAtomRow {
  std::string relation;
  Tuple values;
};

// ---- supports -----------------------------------------------------------------------

struct TupleSupport {
  Tuple values;
  std::map<std::string, ProvenanceRuleJustification, std::less<>> justifications;
  bool operator==(const TupleSupport& o) const;
};
using TupleMap = std::map<std::string, TupleSupport, std::less<>>;
using SupportMap = std::map<std::string, TupleMap, std::less<>>;
using RelationValues = std::map<std::string, std::map<std::string, Tuple, std::less<>>, std::less<>>;

// ---- result records -----------------------------------------------------------------

struct CommittedFact {
  std::string relation;
  Tuple values;
};

struct MutationRecord {
  std::string relation;
  Tuple values;
  std::vector<std::string> rule_ids;
  std::vector<std::string> observation_refs;
  syntax::Mutation mutation = syntax::Mutation::Assert;
};

struct RejectedAttempt {
  std::string relation;
  Tuple values;
  std::vector<std::string> asserted_by;
  std::vector<std::string> retracted_by;
};

struct InvariantViolation {
  std::string invariant;
  Tuple parameters;
};

struct SkippedRule {
  std::string rule_id;
  std::string reason;
};
struct SkippedInvariant {
  std::string invariant;
  std::string reason;
};

struct EvaluationResult {
  std::map<std::string, std::uint64_t, std::less<>> relation_strata;
  std::vector<CommittedFact> facts;
  std::vector<CommittedFact> intents;
  std::vector<RejectedAttempt> rejected_attempts;
  std::vector<MutationRecord> assertions;
  std::vector<MutationRecord> retractions;
  std::vector<InvariantViolation> invariant_violations;
  std::vector<ProvenanceRuleJustification> justifications;
  std::vector<SkippedRule> skipped_rules;
  std::vector<SkippedInvariant> skipped_invariants;
};

// Compact JSON of the whole result, members in declaration order.
std::string to_json(const EvaluationResult& r);

// ---- compiled program ---------------------------------------------------------------

struct CompiledRule {
  std::string id;
  syntax::RelationAtom head;
  std::vector<syntax::Clause> body;
  std::uint64_t stratum = 0;
  std::optional<syntax::Mutation> mutation;
};

struct CompiledInvariant {
  std::string name;
  std::vector<std::string> parameters;
  std::vector<syntax::Clause> body;
};

struct DependencyEdge {
  enum class Kind { Positive, Negated, Aggregated };
  std::string head;
  std::string body;
  Kind kind = Kind::Positive;
};

using ArityMap = std::map<std::string, std::size_t, std::less<>>;
using StratumMap = std::map<std::string, std::uint64_t, std::less<>>;

// ---- values and keys ----------------------------------------------------------------

ScalarValue literal_value(const syntax::Literal& l);
std::set<std::string, std::less<>> variables_in_terms(const std::vector<syntax::Term>& terms);
std::optional<Bindings> unify_term(const Bindings& b, const syntax::Term& t, const ScalarValue& v);
std::optional<Bindings> unify_terms(const Bindings& b, const std::vector<syntax::Term>& ts, const Tuple& vs);
Result<ScalarValue> resolve_term(const syntax::Term& t, const Bindings& b, const std::string& context);
Result<PatternValue> pattern_for_term(const std::string& context, const Bindings& b, const syntax::Term& t);
std::optional<EvalRow> bind_variable(const EvalRow& row, const std::string& name, const ScalarValue& v,
                                     const ClauseWitness* witness);
// -1, 0, 1 or IncompatibleComparison.
Result<int> compare_ordering(const ScalarValue& l, const ScalarValue& r, const std::string& context);
Result<bool> compare_values(const ScalarValue& l, const ScalarValue& r, syntax::Comparator c,
                            const std::string& context);

Result<std::string> tuple_key(const Tuple& values);
std::string fact_key(const std::string& relation, const Tuple& values);
void write_json(std::string& out, const Bindings& b);
void write_json(std::string& out, const ClauseWitness& w);
void write_json(std::string& out, const ProvenanceRuleJustification& j);
void write_json(std::string& out, const InvariantViolation& v);
std::string provenance_key(const ProvenanceRuleJustification& j);
std::string clause_witness_key(const ClauseWitness& w);
std::string clause_sort_key(const syntax::Clause& c);
Result<std::string> compiled_rule_id(const syntax::Rule& rule);
Result<void> validate_relation_atom(const syntax::RelationAtom& atom, const ArityMap& arity,
                                    const std::string& context);
void canonicalize_result(EvaluationResult& r);

// ---- checks ---------------------------------------------------------------------------

Result<void> validate_clause_signature(const syntax::Clause& c, const ArityMap& arity, const std::string& owner);
Result<void> validate_aggregate_source(const syntax::AggregateExpr& a, const ArityMap& arity, const std::string& owner);
std::set<std::string, std::less<>> helper_references_from_clauses(const std::vector<syntax::Clause>& clauses);

// ---- planning ---------------------------------------------------------------------------

std::vector<syntax::Clause> plan_body(std::vector<syntax::Clause> clauses);
Result<std::vector<CompiledRule>> compile_rules(const std::vector<syntax::Rule>& rules, const StratumMap& strata);
std::vector<CompiledInvariant> compile_invariants(const std::vector<syntax::Invariant>& invariants);
Result<Tuple> invariant_parameter_values(const std::string& name, const std::vector<std::string>& parameters,
                                         const Bindings& b);
using Graph = std::map<std::string, std::vector<std::string>, std::less<>>;
void dfs_order(const std::string& start, const Graph& graph, std::set<std::string, std::less<>>& visited,
               std::vector<std::string>& out);

// ---- strata ---------------------------------------------------------------------------

Result<StratumMap> compute_relation_strata(const ArityMap& relations, const std::vector<DependencyEdge>& edges);

// ---- body rows --------------------------------------------------------------------------

Result<std::vector<EvalRow>> evaluate_body_rows(const std::string& context, const std::vector<syntax::Clause>& clauses,
                                                const RelationValues& relations, const AtomIndex& atoms,
                                                const HelperRegistry& helpers);

// ---- supports and provenance ------------------------------------------------------------

ProvenanceRuleJustification build_rule_justification(const CompiledRule& rule, const Tuple& head, const EvalRow& row);
void apply_relation_supports(SupportMap& target, const SupportMap& source);
SupportMap merge_visible_supports(const SupportMap& derived, const SupportMap& asserted, const SupportMap& retracted,
                                  const std::vector<std::string>& relations);
SupportMap merge_provenance_supports(const SupportMap& relations, const SupportMap& asserted,
                                     const SupportMap& retracted);
RelationValues supports_to_relation_values(const SupportMap& supports);
RelationValues relation_values_for_stratum(const SupportMap& settled, const SupportMap& stratum,
                                           const std::vector<std::string>& relations);
std::vector<ProvenanceRuleJustification> materialize_provenance_justifications(const SupportMap& supports);
std::vector<RejectedAttempt> materialize_rejected_attempts(const SupportMap& asserted, const SupportMap& retracted);
using TraceMemo = std::map<std::string, std::vector<std::string>, std::less<>>;
Result<std::vector<std::string>> collect_support_observation_refs(const std::string& relation,
                                                                  const std::string& tuple_key,
                                                                  const SupportMap& merged, TraceMemo& memo,
                                                                  std::set<std::string, std::less<>>& in_progress);
Result<std::vector<MutationRecord>> materialize_mutations(const SupportMap& supports, const SupportMap& merged,
                                                          syntax::Mutation kind);
std::vector<CommittedFact> materialize_facts(const SupportMap& supports,
                                             const std::map<std::string, syntax::RelationOrigin, std::less<>>& origins,
                                             bool intents);
Result<std::vector<InvariantViolation>> evaluate_invariants(const std::vector<CompiledInvariant>& invariants,
                                                            const RelationValues& relations, const AtomIndex& atoms,
                                                            const HelperRegistry& helpers);

// ---- driver -----------------------------------------------------------------------------

Result<EvaluationResult> evaluate_atom_inputs_with_helpers(const std::vector<AtomInput>& atom_inputs,
                                                           const std::vector<TypedAtomRow>& rows,
                                                           const syntax::Program& program,
                                                           const HelperRegistry& helpers);
Result<EvaluationResult> evaluate_typed_atom_rows(const std::vector<TypedAtomRow>& rows,
                                                  const syntax::Program& program);

}  // namespace tesmar::shadow::evaluator
