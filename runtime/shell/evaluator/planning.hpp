// Rule body planning: reorders a body so that every clause follows the clauses that bind what
// it reads, keeping the written order wherever it can, and derives the seeded-join plans of
// star-query and guarded rules. The compiler plans each body once; the seeded evaluation uses
// the same readiness rules to order the clauses around its seed.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "shell/evaluator/ontology.hpp"

namespace tesmar::shell::evaluator {

using BoundSet = std::set<std::string, std::less<>>;

// The rule-shape classes of the program analysis, one per program rule.
enum class EvaluatorRuleShape { StarQuery, Guarded, FrontierGuarded, AcyclicConjunctive, Unconstrained };

struct PositiveClauseDescriptor {
  std::vector<std::string> variables;
  std::uint32_t clause_index = 0;
};

struct UnplannedPlan {
  friend bool operator==(const UnplannedPlan&, const UnplannedPlan&) = default;
};
struct StarQueryPlan {
  std::string key_variable;
  std::vector<std::uint32_t> seed_candidates;
  friend bool operator==(const StarQueryPlan&, const StarQueryPlan&) = default;
};
struct GuardedPlan {
  std::vector<std::uint32_t> rest;
  std::uint32_t guard = 0;
  friend bool operator==(const GuardedPlan&, const GuardedPlan&) = default;
};
// Positions refer to the planned body of the same compiled rule.
using CompiledRulePlan = std::variant<UnplannedPlan, StarQueryPlan, GuardedPlan>;

BoundSet variables_in_terms(const std::vector<OntologyTerm>& terms);
std::vector<std::string> ordered_variables_in_terms(const std::vector<OntologyTerm>& terms);
// The variables the clause reads before it can run.
BoundSet clause_needed_vars(const OntologyClause& clause);
bool clause_is_ready(const OntologyClause& clause, const BoundSet& bound);
// The variables the clause binds when it succeeds.
BoundSet clause_bound_vars(const OntologyClause& clause);

std::vector<OntologyClause> plan_body(std::vector<OntologyClause> body);

std::vector<PositiveClauseDescriptor> positive_clause_descriptors(const std::vector<OntologyClause>& body);
// The seeded-join plan of a planned body; Unplanned for every shape but StarQuery and Guarded.
CompiledRulePlan shape_plan(const std::vector<OntologyClause>& planned_body, EvaluatorRuleShape shape);

}  // namespace tesmar::shell::evaluator
