#include "shell/evaluator/planning.hpp"

#include <algorithm>

namespace tesmar::shell::evaluator {
namespace {

void add_term(BoundSet& set, const OntologyTerm& term) {
  if (term.is_variable()) set.insert(term.name);
}

void add_terms(BoundSet& set, const std::vector<OntologyTerm>& terms) {
  for (const auto& term : terms) add_term(set, term);
}

void add_operand(BoundSet& set, const OntologyComparisonOperand& operand) {
  if (const auto* term = std::get_if<OntologyTerm>(&operand)) {
    add_term(set, *term);
  } else {
    add_terms(set, std::get<OntologyHelperCall>(operand).arguments);
  }
}

// The group variables of an aggregate source: its variables but the aggregated one.
void add_group_vars(BoundSet& set, const OntologyAggregateSource& source) {
  for (const auto& term : source.terms) {
    if (term.is_variable() && (!source.value_variable || term.name != *source.value_variable)) set.insert(term.name);
  }
}

}  // namespace

BoundSet variables_in_terms(const std::vector<OntologyTerm>& terms) {
  BoundSet set;
  add_terms(set, terms);
  return set;
}

std::vector<std::string> ordered_variables_in_terms(const std::vector<OntologyTerm>& terms) {
  std::vector<std::string> names;
  for (const auto& term : terms) {
    if (term.is_variable() && std::find(names.begin(), names.end(), term.name) == names.end()) {
      names.push_back(term.name);
    }
  }
  return names;
}

BoundSet clause_needed_vars(const OntologyClause& clause) {
  BoundSet needed;
  if (const auto* negated = std::get_if<OntologyNegatedRelation>(&clause)) {
    add_terms(needed, negated->atom.terms);
  } else if (const auto* negated_builtin = std::get_if<OntologyNegatedAtomBuiltin>(&clause)) {
    add_term(needed, negated_builtin->atom.observation);
    add_term(needed, negated_builtin->atom.value);
  } else if (const auto* assignment = std::get_if<OntologyAssignment>(&clause)) {
    if (const auto* term = std::get_if<OntologyTerm>(&assignment->expression)) {
      add_term(needed, *term);
    } else if (const auto* call = std::get_if<OntologyHelperCall>(&assignment->expression)) {
      add_terms(needed, call->arguments);
    }
  } else if (const auto* comparison = std::get_if<OntologyComparison>(&clause)) {
    add_operand(needed, comparison->left);
    add_operand(needed, comparison->right);
  }
  return needed;
}

bool clause_is_ready(const OntologyClause& clause, const BoundSet& bound) {
  for (const auto& name : clause_needed_vars(clause)) {
    if (!bound.contains(name)) return false;
  }
  return true;
}

BoundSet clause_bound_vars(const OntologyClause& clause) {
  BoundSet bound;
  if (const auto* atom = std::get_if<OntologyRelationAtom>(&clause)) {
    add_terms(bound, atom->terms);
  } else if (const auto* builtin = std::get_if<OntologyAtomBuiltin>(&clause)) {
    add_term(bound, builtin->observation);
    add_term(bound, builtin->value);
  } else if (const auto* assignment = std::get_if<OntologyAssignment>(&clause)) {
    bound.insert(assignment->variable);
    if (const auto* aggregate = std::get_if<OntologyAggregateExpr>(&assignment->expression)) {
      add_group_vars(bound, aggregate->source);
    }
  } else if (const auto* comparison = std::get_if<OntologyAggregateComparison>(&clause)) {
    add_group_vars(bound, comparison->left.source);
  }
  return bound;
}

std::vector<OntologyClause> plan_body(std::vector<OntologyClause> body) {
  std::vector<OntologyClause> planned;
  planned.reserve(body.size());
  BoundSet bound;
  std::vector<bool> taken(body.size(), false);
  for (std::size_t step = 0; step < body.size(); ++step) {
    std::size_t chosen = body.size();
    std::size_t first_left = body.size();
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (taken[i]) continue;
      if (first_left == body.size()) first_left = i;
      if (clause_is_ready(body[i], bound)) {
        chosen = i;
        break;
      }
    }
    if (chosen == body.size()) chosen = first_left;
    taken[chosen] = true;
    bound.merge(clause_bound_vars(body[chosen]));
    planned.push_back(std::move(body[chosen]));
  }
  return planned;
}

std::vector<PositiveClauseDescriptor> positive_clause_descriptors(const std::vector<OntologyClause>& body) {
  std::vector<PositiveClauseDescriptor> descriptors;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (const auto* atom = std::get_if<OntologyRelationAtom>(&body[i])) {
      descriptors.push_back({ordered_variables_in_terms(atom->terms), static_cast<std::uint32_t>(i)});
    } else if (const auto* builtin = std::get_if<OntologyAtomBuiltin>(&body[i])) {
      descriptors.push_back(
          {ordered_variables_in_terms({builtin->observation, builtin->value}), static_cast<std::uint32_t>(i)});
    }
  }
  return descriptors;
}

CompiledRulePlan shape_plan(const std::vector<OntologyClause>& planned_body, EvaluatorRuleShape shape) {
  if (shape != EvaluatorRuleShape::StarQuery && shape != EvaluatorRuleShape::Guarded) return UnplannedPlan{};
  const auto descriptors = positive_clause_descriptors(planned_body);
  if (descriptors.empty()) return UnplannedPlan{};
  auto contains = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (shape == EvaluatorRuleShape::StarQuery) {
    std::vector<std::string> common = descriptors.front().variables;
    for (std::size_t i = 1; i < descriptors.size(); ++i) {
      std::erase_if(common, [&](const std::string& name) { return !contains(descriptors[i].variables, name); });
    }
    if (common.empty()) return UnplannedPlan{};
    // The first descriptor's variables are walked first, so the key is its earliest shared variable.
    StarQueryPlan plan;
    for (const auto& name : descriptors.front().variables) {
      if (contains(common, name)) {
        plan.key_variable = name;
        break;
      }
    }
    for (const auto& d : descriptors) {
      if (contains(d.variables, plan.key_variable)) plan.seed_candidates.push_back(d.clause_index);
    }
    if (plan.seed_candidates.empty()) return UnplannedPlan{};
    return plan;
  }
  BoundSet all;
  for (const auto& d : descriptors) all.insert(d.variables.begin(), d.variables.end());
  for (const auto& d : descriptors) {
    const bool covers =
        std::all_of(all.begin(), all.end(), [&](const std::string& name) { return contains(d.variables, name); });
    if (!covers) continue;
    GuardedPlan plan;
    plan.guard = d.clause_index;
    for (std::uint32_t i = 0; i < planned_body.size(); ++i) {
      if (i != plan.guard) plan.rest.push_back(i);
    }
    return plan;
  }
  return UnplannedPlan{};
}

}  // namespace tesmar::shell::evaluator
