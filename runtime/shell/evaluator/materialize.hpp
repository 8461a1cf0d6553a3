// Turning evaluation results into the records that leave the evaluator: head tuples of rule
// rows, facts and intents of the visible supports, assertion and retraction records, the
// contradictions between them, and invariant violations over the final relation values.
#pragma once

#include <string_view>
#include <vector>

#include "shell/evaluator/body.hpp"
#include "shell/evaluator/compile.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/evaluator/supports.hpp"

namespace tesmar::shell::evaluator {

Eval<Tuple> materialize_head_tuple(std::string_view rule_id, std::string_view relation, const FieldDecls& fields,
                                   const std::vector<OntologyTerm>& terms, const EvalRow& row);
// Facts (intents false) or intents (relations named "intent.*") of the derived relations.
Eval<std::vector<MaterializedFact>> materialize_facts(const RelationSupports& visible, const RelationDecls& relations,
                                                      bool intents);
Eval<std::vector<MutationRecord>> materialize_mutations(const RelationSupports& supports,
                                                        const RelationSupports& provenance, OntologyMutation kind);
Eval<std::vector<MaterializedContradiction>> materialize_contradictions(const std::vector<MutationRecord>& assertions,
                                                                        const std::vector<MutationRecord>& retractions);

Eval<std::string> invariant_parameter_value(const std::vector<std::string>& parameters, const Bindings& bindings);
Eval<std::vector<InvariantViolation>> evaluate_invariants(const std::vector<CompiledInvariant>& invariants,
                                                          const RelationValues& values, const AtomIndex& atoms,
                                                          const AtomRowOccurrences& occurrences,
                                                          const HelperRegistry& helpers);

}  // namespace tesmar::shell::evaluator
