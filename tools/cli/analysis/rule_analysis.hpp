// The analysis of one rule: its shape record (canonical id, stratum, the hypergraph labels of
// its positive body, aggregate source shapes) and its monotonicity with the ordered reasons.
// The program analysis calls analyze_rule once per rule; the pieces are open for tests.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/analysis/records.hpp"
#include "cli/lang/ir.hpp"

namespace tesmar::cli::analysis {

using VariableSet = std::set<std::string>;
using RelationStrata = std::map<std::string, std::uint64_t>;

// One positive body atom: its relation label ("atom()" for an atom built-in) and its variables
// in order of first occurrence.
struct PositiveAtom {
  std::string relation;
  std::vector<std::string> variables;
};

struct RuleShapeClassificationResult {
  std::vector<RuleShapeLabel> labels;
  std::optional<std::string> guard_atom;
  std::optional<std::string> pivot_variable;
};

std::vector<std::string> term_variables(const lang::ir::Term& term);
std::vector<std::string> ordered_vars_from_terms(const std::vector<lang::ir::Term>& terms);
void collect_operand_variables(VariableSet& out, const lang::ir::ComparisonOperand& operand);
void extend_external_from_aggregate_group_keys(VariableSet& out, const lang::ir::AggregateSource& source);

RuleShapeClassificationResult classify_rule_shape(const VariableSet& head_variables,
                                                  const VariableSet& shared_variables,
                                                  const VariableSet& constraint_variables,
                                                  const std::vector<PositiveAtom>& atoms,
                                                  const std::vector<VariableSet>& hyperedges,
                                                  const std::vector<AggregateShapeRecord>& aggregate_shapes);

AggregateShapeRecord analyze_aggregate_source(const std::string& relation, const std::vector<lang::ir::Term>& terms,
                                              const std::optional<std::string>& value_variable);

void push_non_monotonicity_reason(std::vector<NonMonotonicityReason>& reasons, NonMonotonicityReason reason);
void push_helper_call_reasons(std::vector<NonMonotonicityReason>& reasons, const lang::ir::HelperCall* call,
                              const VariableSet& bound);
// The reason walk over the body in written order.
std::vector<NonMonotonicityReason> non_monotonicity_reasons(const lang::ir::Rule& rule);

RuleShapeRecord analyze_rule(const lang::ir::Rule& rule, const RelationStrata& relation_strata);

}  // namespace tesmar::cli::analysis
