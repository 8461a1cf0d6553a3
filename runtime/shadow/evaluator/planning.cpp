// Body checks, helper references, body planning, rule and invariant compilation and the
// depth-first orders of the relation graph.
#include <algorithm>
#include "shadow/evaluator/evaluator.hpp"

namespace tesmar::shadow::evaluator {
namespace {

using Names = std::set<std::string, std::less<>>;
using namespace syntax;

Names vars_of(const Term& t) { return variables_in_terms(std::vector<Term>{t}); }

Names vars_of(const ComparisonOperand& o) {
  if (auto* t = std::get_if<Term>(&o)) return vars_of(*t);
  return variables_in_terms(std::get_if<HelperCall>(&o)->arguments);
}

Names grouping_vars(const AggregateExpr& a) {
  Names out = variables_in_terms(a.source.terms);
  if (a.source.value_variable) out.erase(*a.source.value_variable);
  return out;
}

void add(Names& into, const Names& from) { into.insert(from.begin(), from.end()); }

// What a clause needs bound before it runs, and what it binds.
std::pair<Names, Names> requires_binds(const Clause& c) {
  Names req, binds;
  if (auto* r = std::get_if<clause::Relation>(&c)) {
    binds = variables_in_terms(r->atom.terms);
  } else if (auto* a = std::get_if<clause::AtomBuiltin>(&c)) {
    binds = vars_of(a->atom.observation);
    add(binds, vars_of(a->atom.value));
  } else if (auto* n = std::get_if<clause::NegatedRelation>(&c)) {
    req = variables_in_terms(n->atom.terms);
  } else if (auto* na = std::get_if<clause::NegatedAtomBuiltin>(&c)) {
    req = vars_of(na->atom.observation);
    add(req, vars_of(na->atom.value));
  } else if (auto* as = std::get_if<clause::Assignment>(&c)) {
    binds.insert(as->variable);
    if (auto* t = std::get_if<Term>(&as->expression)) {
      req = vars_of(*t);
    } else if (auto* h = std::get_if<HelperCall>(&as->expression)) {
      req = variables_in_terms(h->arguments);
    } else if (auto* ag = std::get_if<AggregateExpr>(&as->expression)) {
      add(binds, grouping_vars(*ag));
    }
  } else if (auto* ac = std::get_if<clause::AggregateComparison>(&c)) {
    binds = grouping_vars(ac->left);
  } else if (auto* cm = std::get_if<clause::Comparison>(&c)) {
    req = vars_of(cm->left);
    add(req, vars_of(cm->right));
  }
  return {std::move(req), std::move(binds)};
}

}  // namespace

Result<void> validate_aggregate_source(const AggregateExpr& a, const ArityMap& arity, const std::string& owner) {
  const RelationAtom atom{a.source.relation, a.source.terms, a.source.span};
  const std::string context = owner + " aggregate source '" + a.source.relation + "'";
  if (auto r = validate_relation_atom(atom, arity, context); !r) return r;
  if (a.op == AggregateOp::Count) return {};
  const auto invalid = [&] {
    return std::unexpected(EvaluationError::of(EvaluationError::Kind::InvalidAggregate, owner, a.source.relation));
  };
  if (!a.source.value_variable) return invalid();
  for (const auto& t : a.source.terms) {
    if (auto* v = std::get_if<term::Variable>(&t); v && v->name == *a.source.value_variable) return {};
  }
  return invalid();
}

Result<void> validate_clause_signature(const Clause& c, const ArityMap& arity, const std::string& owner) {
  if (auto* r = std::get_if<clause::Relation>(&c)) {
    return validate_relation_atom(r->atom, arity, owner + " body atom '" + r->atom.name + "'");
  }
  if (auto* n = std::get_if<clause::NegatedRelation>(&c)) {
    return validate_relation_atom(n->atom, arity, owner + " body atom '" + n->atom.name + "'");
  }
  if (auto* as = std::get_if<clause::Assignment>(&c)) {
    if (auto* ag = std::get_if<AggregateExpr>(&as->expression)) return validate_aggregate_source(*ag, arity, owner);
    return {};
  }
  if (auto* ac = std::get_if<clause::AggregateComparison>(&c)) return validate_aggregate_source(ac->left, arity, owner);
  return {};
}

std::set<std::string, std::less<>> helper_references_from_clauses(const std::vector<Clause>& clauses) {
  std::set<std::string, std::less<>> out;
  for (const auto& c : clauses) {
    if (auto* as = std::get_if<clause::Assignment>(&c)) {
      if (auto* h = std::get_if<HelperCall>(&as->expression)) out.insert(h->name);
    } else if (auto* cm = std::get_if<clause::Comparison>(&c)) {
      if (auto* h = std::get_if<HelperCall>(&cm->left)) out.insert(h->name);
      if (auto* h = std::get_if<HelperCall>(&cm->right)) out.insert(h->name);
    }
  }
  return out;
}

std::vector<Clause> plan_body(std::vector<Clause> clauses) {
  std::vector<Clause> plan;
  plan.reserve(clauses.size());
  Names bound;
  while (!clauses.empty()) {
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      const auto [req, binds] = requires_binds(clauses[i]);
      if (std::includes(bound.begin(), bound.end(), req.begin(), req.end())) {
        chosen = i;
        break;
      }
    }
    add(bound, requires_binds(clauses[chosen]).second);
    plan.push_back(std::move(clauses[chosen]));
    clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(chosen));
  }
  return plan;
}

Result<std::vector<CompiledRule>> compile_rules(const std::vector<Rule>& rules, const StratumMap& strata) {
  std::vector<CompiledRule> out;
  for (const auto& rule : rules) {
    const auto it = strata.find(rule.head.name);
    if (it == strata.end()) {
      return std::unexpected(EvaluationError::of(EvaluationError::Kind::UndeclaredRelation,
                                                 "rule head '" + rule.head.name + "'", rule.head.name));
    }
    auto id = compiled_rule_id(rule);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(CompiledRule{std::move(*id), rule.head, plan_body(rule.body), it->second, rule.mutation});
  }
  return out;
}

std::vector<CompiledInvariant> compile_invariants(const std::vector<Invariant>& invariants) {
  std::vector<CompiledInvariant> out;
  for (const auto& inv : invariants) out.push_back(CompiledInvariant{inv.name, inv.parameters, plan_body(inv.body)});
  return out;
}

Result<Tuple> invariant_parameter_values(const std::string& name, const std::vector<std::string>& parameters,
                                         const Bindings& b) {
  Tuple out;
  for (const auto& p : parameters) {
    const auto it = b.find(p);
    if (it == b.end()) return std::unexpected(EvaluationError::unbound("invariant '" + name + "'", p));
    out.push_back(it->second);
  }
  return out;
}

void dfs_order(const std::string& start, const Graph& graph, std::set<std::string, std::less<>>& visited,
               std::vector<std::string>& out) {
  if (!visited.insert(start).second) return;
  // Each frame is a node and the index of its next successor: the post-order of the
  // recursive walk, kept on the heap.
  struct Frame {
    std::string node;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{start, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto it = graph.find(top.node);
    if (it != graph.end() && top.next < it->second.size()) {
      const std::string& succ = it->second[top.next++];
      if (visited.insert(succ).second) stack.push_back(Frame{succ, 0});
      continue;
    }
    out.push_back(std::move(top.node));
    stack.pop_back();
  }
}

}  // namespace tesmar::shadow::evaluator
