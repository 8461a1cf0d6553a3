#include "cli/analysis/rule_analysis.hpp"

#include <algorithm>
#include <variant>

#include "cli/analysis/canonical_rule_id.hpp"

namespace tesmar::cli::analysis {

namespace ir = lang::ir;

namespace {

constexpr const char* kAtomBuiltinLabel = "atom()";

bool contains_all(const VariableSet& set, const VariableSet& wanted) {
  return std::includes(set.begin(), set.end(), wanted.begin(), wanted.end());
}

bool all_aggregates_have(const std::vector<AggregateShapeRecord>& shapes, RuleShapeLabel label) {
  return std::all_of(shapes.begin(), shapes.end(), [&](const AggregateShapeRecord& a) {
    return std::find(a.labels.begin(), a.labels.end(), label) != a.labels.end();
  });
}

// The reduction of the hypergraph: drop empty edges, edges inside other edges, and variables
// that only one edge holds, until nothing is left (acyclic) or a pass changes nothing.
bool hypergraph_is_acyclic(std::vector<VariableSet> edges) {
  if (edges.empty()) return false;
  while (true) {
    std::erase_if(edges, [](const VariableSet& e) { return e.empty(); });
    if (edges.empty()) return true;
    bool changed = false;
    bool removed = true;
    while (removed) {
      removed = false;
      for (std::size_t i = 0; i < edges.size() && !removed; ++i) {
        for (std::size_t k = 0; k < edges.size(); ++k) {
          if (k == i || !contains_all(edges[k], edges[i])) continue;
          edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(i));
          removed = true;
          changed = true;
          break;
        }
      }
    }
    std::map<std::string, std::size_t> counts;
    for (const auto& e : edges) {
      for (const auto& v : e) ++counts[v];
    }
    for (auto& e : edges) {
      auto before = e.size();
      std::erase_if(e, [&](const std::string& v) { return counts[v] < 2; });
      if (e.size() != before) changed = true;
    }
    if (std::all_of(edges.begin(), edges.end(), [](const VariableSet& e) { return e.empty(); })) return true;
    if (!changed) return false;
  }
}

std::optional<std::string> find_pivot(const std::vector<PositiveAtom>& atoms) {
  if (atoms.empty()) return std::nullopt;
  std::map<std::string, std::size_t> counts;
  for (const auto& atom : atoms) {
    VariableSet distinct(atom.variables.begin(), atom.variables.end());
    for (const auto& v : distinct) ++counts[v];
  }
  for (const auto& [candidate, count] : counts) {
    if (count != atoms.size()) continue;
    bool others_single = std::all_of(counts.begin(), counts.end(),
                                     [&](const auto& entry) { return entry.first == candidate || entry.second <= 1; });
    if (others_single) return candidate;
  }
  return std::nullopt;
}

void add_all(VariableSet& out, const std::vector<std::string>& names) { out.insert(names.begin(), names.end()); }

PositiveAtom builtin_atom(const ir::AtomBuiltin& atom) {
  PositiveAtom out{kAtomBuiltinLabel, {}};
  for (const auto* term : {&atom.observation, &atom.value}) {
    for (auto& v : term_variables(*term)) {
      if (std::find(out.variables.begin(), out.variables.end(), v) == out.variables.end()) out.variables.push_back(v);
    }
  }
  return out;
}

const ir::HelperCall* operand_call(const ir::ComparisonOperand& operand) {
  return std::get_if<ir::HelperCall>(&operand);
}

void push_unbound_term(std::vector<NonMonotonicityReason>& reasons, const ir::Term& term, const VariableSet& bound) {
  if (term.kind == ir::TermKind::Variable && !bound.contains(term.name)) {
    push_non_monotonicity_reason(reasons, UngroundedComparisonReason{term.name});
  }
}

}  // namespace

std::vector<std::string> term_variables(const ir::Term& term) {
  if (term.kind == ir::TermKind::Variable) return {term.name};
  return {};
}

std::vector<std::string> ordered_vars_from_terms(const std::vector<ir::Term>& terms) {
  std::vector<std::string> out;
  for (const auto& term : terms) {
    for (auto& v : term_variables(term)) {
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
    }
  }
  return out;
}

void collect_operand_variables(VariableSet& out, const ir::ComparisonOperand& operand) {
  if (const auto* term = std::get_if<ir::Term>(&operand)) {
    add_all(out, term_variables(*term));
  } else {
    for (const auto& arg : std::get<ir::HelperCall>(operand).arguments) add_all(out, term_variables(arg));
  }
}

void extend_external_from_aggregate_group_keys(VariableSet& out, const ir::AggregateSource& source) {
  for (auto& v : ordered_vars_from_terms(source.terms)) {
    if (source.value_variable && *source.value_variable == v) continue;
    out.insert(std::move(v));
  }
}

RuleShapeClassificationResult classify_rule_shape(const VariableSet& head_variables,
                                                  const VariableSet& shared_variables,
                                                  const VariableSet& constraint_variables,
                                                  const std::vector<PositiveAtom>& atoms,
                                                  const std::vector<VariableSet>& hyperedges,
                                                  const std::vector<AggregateShapeRecord>& aggregate_shapes) {
  VariableSet required = head_variables;
  required.insert(shared_variables.begin(), shared_variables.end());
  required.insert(constraint_variables.begin(), constraint_variables.end());

  std::optional<std::size_t> guard;
  std::optional<std::size_t> frontier_guard;
  for (std::size_t i = 0; i < hyperedges.size() && i < atoms.size(); ++i) {
    if (!guard && contains_all(hyperedges[i], required)) guard = i;
    if (!frontier_guard && contains_all(hyperedges[i], head_variables)) frontier_guard = i;
  }
  auto pivot = find_pivot(atoms);
  bool acyclic = hypergraph_is_acyclic(hyperedges);

  RuleShapeClassificationResult out;
  bool guarded = guard && all_aggregates_have(aggregate_shapes, RuleShapeLabel::Guarded);
  bool frontier = frontier_guard && all_aggregates_have(aggregate_shapes, RuleShapeLabel::FrontierGuarded);
  bool is_acyclic = acyclic && all_aggregates_have(aggregate_shapes, RuleShapeLabel::Acyclic);
  bool star = pivot && all_aggregates_have(aggregate_shapes, RuleShapeLabel::StarJoinFriendly);
  if (guarded) out.labels.push_back(RuleShapeLabel::Guarded);
  if (frontier) out.labels.push_back(RuleShapeLabel::FrontierGuarded);
  if (is_acyclic) out.labels.push_back(RuleShapeLabel::Acyclic);
  if (star) out.labels.push_back(RuleShapeLabel::StarJoinFriendly);
  if (out.labels.empty()) out.labels.push_back(RuleShapeLabel::Unconstrained);
  if (guarded) {
    out.guard_atom = atoms[*guard].relation;
  } else if (frontier) {
    out.guard_atom = atoms[*frontier_guard].relation;
  }
  if (star) out.pivot_variable = pivot;
  return out;
}

AggregateShapeRecord analyze_aggregate_source(const std::string& relation, const std::vector<ir::Term>& terms,
                                              const std::optional<std::string>& value_variable) {
  auto variables = ordered_vars_from_terms(terms);
  VariableSet group_keys;
  for (const auto& v : variables) {
    if (!value_variable || *value_variable != v) group_keys.insert(v);
  }
  std::vector<PositiveAtom> atoms{{relation, variables}};
  std::vector<VariableSet> edges{VariableSet(variables.begin(), variables.end())};
  auto shape = classify_rule_shape(group_keys, {}, {}, atoms, edges, {});
  return AggregateShapeRecord{relation, std::move(shape.labels), {variables}};
}

void push_non_monotonicity_reason(std::vector<NonMonotonicityReason>& reasons, NonMonotonicityReason reason) {
  if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
}

void push_helper_call_reasons(std::vector<NonMonotonicityReason>& reasons, const ir::HelperCall* call,
                              const VariableSet& bound) {
  if (call == nullptr) return;
  VariableSet unbound;
  for (const auto& arg : call->arguments) {
    for (auto& v : term_variables(arg)) {
      if (!bound.contains(v)) unbound.insert(std::move(v));
    }
  }
  for (const auto& v : unbound) push_non_monotonicity_reason(reasons, UngroundedHelperCallReason{call->name, v});
}

std::vector<NonMonotonicityReason> non_monotonicity_reasons(const ir::Rule& rule) {
  std::vector<NonMonotonicityReason> reasons;
  VariableSet bound;
  if (rule.mutation) push_non_monotonicity_reason(reasons, MutationRuleReason{});
  for (const auto& clause : rule.body) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, ir::RelationAtom>) {
            for (const auto& t : c.terms) add_all(bound, term_variables(t));
          } else if constexpr (std::is_same_v<C, ir::AtomBuiltin>) {
            add_all(bound, term_variables(c.observation));
            add_all(bound, term_variables(c.value));
          } else if constexpr (std::is_same_v<C, ir::NegatedRelation>) {
            push_non_monotonicity_reason(reasons, NegatedRelationReason{c.atom.name});
          } else if constexpr (std::is_same_v<C, ir::NegatedAtomBuiltin>) {
            push_non_monotonicity_reason(reasons, NegatedAtomReason{});
          } else if constexpr (std::is_same_v<C, ir::Assignment>) {
            if (const auto* term = std::get_if<ir::Term>(&c.expression)) {
              bool grounded = term->kind != ir::TermKind::Variable || bound.contains(term->name);
              push_unbound_term(reasons, *term, bound);
              if (grounded) bound.insert(c.variable);
            } else if (const auto* call = std::get_if<ir::HelperCall>(&c.expression)) {
              bool grounded = std::all_of(call->arguments.begin(), call->arguments.end(), [&](const ir::Term& t) {
                return t.kind != ir::TermKind::Variable || bound.contains(t.name);
              });
              push_helper_call_reasons(reasons, call, bound);
              if (grounded) bound.insert(c.variable);
            } else {
              const auto& aggregate = std::get<ir::AggregateExpr>(c.expression);
              push_non_monotonicity_reason(reasons, AggregateSubqueryReason{aggregate.source.relation});
            }
          } else if constexpr (std::is_same_v<C, ir::AggregateComparison>) {
            push_non_monotonicity_reason(reasons, AggregateSubqueryReason{c.left.source.relation});
          } else {
            push_helper_call_reasons(reasons, operand_call(c.left), bound);
            push_helper_call_reasons(reasons, operand_call(c.right), bound);
            for (const auto* operand : {&c.left, &c.right}) {
              if (const auto* term = std::get_if<ir::Term>(operand)) push_unbound_term(reasons, *term, bound);
            }
          }
        },
        clause);
  }
  return reasons;
}

RuleShapeRecord analyze_rule(const ir::Rule& rule, const RelationStrata& relation_strata) {
  RuleShapeRecord record;
  record.rule_id = canonical_rule_id(rule);
  record.head_relation = rule.head.name;
  if (rule.mutation) {
    record.mutation = *rule.mutation == ir::Mutation::Assert ? RuleMutation::Assert : RuleMutation::Retract;
  }
  if (auto it = relation_strata.find(rule.head.name); it != relation_strata.end()) record.stratum = it->second;

  VariableSet head_variables;
  for (const auto& t : rule.head.terms) add_all(head_variables, term_variables(t));

  std::map<std::string, std::size_t> occurrences;
  std::vector<PositiveAtom> atoms;
  VariableSet constraints;
  auto append_atom = [&](PositiveAtom atom) {
    for (const auto& v : atom.variables) ++occurrences[v];
    atoms.push_back(std::move(atom));
  };
  auto add_aggregate = [&](const ir::AggregateExpr& aggregate) {
    extend_external_from_aggregate_group_keys(constraints, aggregate.source);
    record.aggregate_shapes.push_back(
        analyze_aggregate_source(aggregate.source.relation, aggregate.source.terms, aggregate.source.value_variable));
  };
  for (const auto& clause : rule.body) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, ir::RelationAtom>) {
            append_atom(PositiveAtom{c.name, ordered_vars_from_terms(c.terms)});
          } else if constexpr (std::is_same_v<C, ir::AtomBuiltin>) {
            append_atom(builtin_atom(c));
          } else if constexpr (std::is_same_v<C, ir::NegatedRelation>) {
            for (const auto& t : c.atom.terms) add_all(constraints, term_variables(t));
          } else if constexpr (std::is_same_v<C, ir::NegatedAtomBuiltin>) {
            add_all(constraints, term_variables(c.atom.observation));
            add_all(constraints, term_variables(c.atom.value));
          } else if constexpr (std::is_same_v<C, ir::Assignment>) {
            constraints.insert(c.variable);
            if (const auto* aggregate = std::get_if<ir::AggregateExpr>(&c.expression)) {
              add_aggregate(*aggregate);
            } else if (const auto* call = std::get_if<ir::HelperCall>(&c.expression)) {
              for (const auto& arg : call->arguments) add_all(constraints, term_variables(arg));
            } else {
              add_all(constraints, term_variables(std::get<ir::Term>(c.expression)));
            }
          } else if constexpr (std::is_same_v<C, ir::AggregateComparison>) {
            add_aggregate(c.left);
            collect_operand_variables(constraints, c.right);
          } else {
            collect_operand_variables(constraints, c.left);
            collect_operand_variables(constraints, c.right);
          }
        },
        clause);
  }

  VariableSet shared;
  for (const auto& [v, n] : occurrences) {
    if (n > 1) shared.insert(v);
  }
  std::vector<VariableSet> hyperedges;
  for (const auto& atom : atoms) {
    record.positive_body_hyperedges.push_back(atom.variables);
    hyperedges.emplace_back(atom.variables.begin(), atom.variables.end());
  }
  auto shape = classify_rule_shape(head_variables, shared, constraints, atoms, hyperedges, record.aggregate_shapes);
  record.labels = std::move(shape.labels);
  record.guard_atom = std::move(shape.guard_atom);
  record.pivot_variable = std::move(shape.pivot_variable);

  record.non_monotonicity_reasons = non_monotonicity_reasons(rule);
  record.monotonicity =
      record.non_monotonicity_reasons.empty() ? MonotonicityLabel::Monotonic : MonotonicityLabel::NonMonotonic;
  return record;
}

}  // namespace tesmar::cli::analysis
