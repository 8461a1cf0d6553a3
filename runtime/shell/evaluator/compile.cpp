#include "shell/evaluator/compile.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "core/error/try.hpp"
#include "shell/evaluator/ids.hpp"

namespace tesmar::shell::evaluator {
namespace {

using K = EvaluatorBuildError::Kind;
using Graph = std::map<std::string, std::vector<std::string>, std::less<>>;

std::unexpected<EvaluatorBuildError> fail(K kind, std::vector<std::string> parts = {}) {
  return std::unexpected(EvaluatorBuildError::make(kind, std::move(parts)));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::expected<void, EvaluatorBuildError> check_declaration(const OntologyRelationDecl& decl) {
  const bool atom = decl.origin == OntologyRelationOrigin::Atom;
  if (!atom && starts_with(decl.name, "atom.")) {
    return fail(K::InvalidAtomRelation, {decl.name, "runtime atom metadata must be declared as an atom relation"});
  }
  if (atom && !starts_with(decl.name, "source.") && !starts_with(decl.name, "candidate.") &&
      !starts_with(decl.name, "proposal.") && !starts_with(decl.name, "atom.")) {
    return fail(K::InvalidAtomRelation,
                {decl.name, "atom relations must use source.*, candidate.*, proposal.*, or reserved runtime atom.*"});
  }
  if (atom &&
      (decl.fields.empty() || decl.fields[0].name != "atom_id" || decl.fields[0].ty != OntologyScalarType::Text)) {
    return fail(K::InvalidAtomRelation, {decl.name, "first field must be atom_id: text"});
  }
  return {};
}

// The relation a body clause reads, with its term count and edge kind; none for the others.
struct ClauseRead {
  const std::string* relation;
  std::size_t arity;
  DependencyKind kind;
};

std::optional<ClauseRead> clause_read(const OntologyClause& clause) {
  if (const auto* atom = std::get_if<OntologyRelationAtom>(&clause)) {
    return ClauseRead{&atom->name, atom->terms.size(), DependencyKind::Positive};
  }
  if (const auto* negated = std::get_if<OntologyNegatedRelation>(&clause)) {
    return ClauseRead{&negated->atom.name, negated->atom.terms.size(), DependencyKind::Negative};
  }
  if (const auto* assignment = std::get_if<OntologyAssignment>(&clause)) {
    if (const auto* aggregate = std::get_if<OntologyAggregateExpr>(&assignment->expression)) {
      return ClauseRead{&aggregate->source.relation, aggregate->source.terms.size(), DependencyKind::Aggregate};
    }
  }
  if (const auto* comparison = std::get_if<OntologyAggregateComparison>(&clause)) {
    return ClauseRead{&comparison->left.source.relation, comparison->left.source.terms.size(),
                      DependencyKind::Aggregate};
  }
  return std::nullopt;
}

const std::vector<std::string>& successors(const Graph& graph, const std::string& node) {
  static const std::vector<std::string> kNone;
  auto it = graph.find(node);
  return it == graph.end() ? kNone : it->second;
}

// Post-order of a depth-first walk from `start`, successors in list order. Explicit stack:
// the program decides the depth.
void dfs_order(const Graph& graph, const std::string& start, std::set<std::string, std::less<>>& visited,
               std::vector<std::string>& finish) {
  if (!visited.insert(start).second) return;
  std::vector<std::pair<const std::string*, std::size_t>> stack{{&start, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const auto& succ = successors(graph, *node);
    if (next < succ.size()) {
      const std::string& child = succ[next++];
      if (visited.insert(child).second) stack.push_back({&child, 0});
      continue;
    }
    finish.push_back(*node);
    stack.pop_back();
  }
}

void dfs_collect(const Graph& reversed, const std::string& start, std::set<std::string, std::less<>>& visited,
                 std::vector<std::string>& members) {
  if (!visited.insert(start).second) return;
  std::vector<const std::string*> stack{&start};
  while (!stack.empty()) {
    const std::string* node = stack.back();
    stack.pop_back();
    members.push_back(*node);
    const auto& succ = successors(reversed, *node);
    for (auto it = succ.rbegin(); it != succ.rend(); ++it) {
      if (visited.insert(*it).second) stack.push_back(&*it);
    }
  }
}

std::uint32_t saturating_next(std::uint32_t stratum) {
  return stratum == std::numeric_limits<std::uint32_t>::max() ? stratum : stratum + 1;
}

// The stratum of each component: the longest chain of component dependencies below it.
// Iterative depth-first walk; a component met again while under evaluation closes a cycle.
std::expected<std::map<std::size_t, std::uint32_t>, EvaluatorBuildError> assign_component_strata(
    const std::vector<std::vector<std::pair<std::size_t, DependencyKind>>>& condensed) {
  std::map<std::size_t, std::uint32_t> memo;
  std::vector<bool> under(condensed.size(), false);
  for (std::size_t root = 0; root < condensed.size(); ++root) {
    if (memo.contains(root)) continue;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{root, 0}};
    under[root] = true;
    while (!stack.empty()) {
      auto& [component, next] = stack.back();
      const auto& out = condensed[component];
      if (next < out.size()) {
        const std::size_t target = out[next++].first;
        if (memo.contains(target)) continue;
        if (under[target]) return fail(K::CyclicComponents);
        under[target] = true;
        stack.push_back({target, 0});
        continue;
      }
      std::uint32_t stratum = 0;
      for (const auto& [target, kind] : out) stratum = std::max(stratum, saturating_next(memo.at(target)));
      memo[component] = stratum;
      under[component] = false;
      stack.pop_back();
    }
  }
  return memo;
}

}  // namespace

std::expected<void, EvaluatorBuildError> validate_head_arity(const ArityMap& arities, std::string_view relation,
                                                             std::size_t arity) {
  auto it = arities.find(relation);
  if (it == arities.end()) return fail(K::UnknownRelation, {std::string(relation)});
  if (it->second != arity) return fail(K::HeadArityMismatch, {std::string(relation)});
  return {};
}

std::expected<CompiledProgram, EvaluatorBuildError> CompiledProgram::compile_with_options(
    OntologyProgram program, bool plan_bodies, const std::vector<EvaluatorRuleShape>& rule_shapes) {
  CompiledProgram compiled;
  for (const auto& decl : program.relations) {
    TESMAR_TRY(check_declaration(decl));
    if (compiled.relations.contains(decl.name)) return fail(K::DuplicateRelation, {decl.name});
    compiled.relation_names.push_back(decl.name);
    compiled.relation_fields.emplace(decl.name, decl.fields);
    compiled.relations.emplace(decl.name, decl);
  }
  ArityMap arities;
  for (const auto& [name, fields] : compiled.relation_fields) arities.emplace(name, fields.size());

  std::vector<DependencyEdge> edges;
  for (const auto& rule : program.rules) {
    TESMAR_TRY(validate_head_arity(arities, rule.head.name, rule.head.terms.size()));
    for (const auto& clause : rule.body) {
      const auto read = clause_read(clause);
      if (!read) continue;
      TESMAR_TRY(validate_head_arity(arities, *read->relation, read->arity));
      edges.push_back({rule.head.name, *read->relation, read->kind});
    }
  }

  Graph positive;
  Graph reversed;
  for (const auto& edge : edges) {
    if (edge.kind == DependencyKind::Negative) continue;
    positive[edge.from].push_back(edge.to);
    reversed[edge.to].push_back(edge.from);
  }
  for (const auto& edge : edges) {
    if (edge.kind != DependencyKind::Aggregate) continue;
    std::set<std::string, std::less<>> visited;
    std::vector<std::string> stack{edge.to};
    while (!stack.empty()) {
      std::string node = std::move(stack.back());
      stack.pop_back();
      if (node == edge.from) return fail(K::AggregateCycle, {edge.from, edge.to});
      if (!visited.insert(node).second) continue;
      for (const auto& next : successors(positive, node)) stack.push_back(next);
    }
  }

  // Components (Kosaraju): finish order on the positive graph, then collection on its reverse.
  std::vector<std::string> nodes;
  for (const auto& [name, decl] : compiled.relations) nodes.push_back(name);
  std::set<std::string, std::less<>> visited;
  std::vector<std::string> finish;
  for (const auto& node : nodes) dfs_order(positive, node, visited, finish);
  visited.clear();
  std::vector<std::vector<std::string>> components;
  std::map<std::string, std::size_t, std::less<>> component_of;
  for (auto it = finish.rbegin(); it != finish.rend(); ++it) {
    if (visited.contains(*it)) continue;
    std::vector<std::string> members;
    dfs_collect(reversed, *it, visited, members);
    std::sort(members.begin(), members.end());
    for (const auto& member : members) component_of.emplace(member, components.size());
    components.push_back(std::move(members));
  }
  auto find_component = [&](const std::string& name) -> std::expected<std::size_t, EvaluatorBuildError> {
    auto it = component_of.find(name);
    if (it == component_of.end()) return fail(K::UnknownRelation, {name});
    return it->second;
  };
  for (const auto& edge : edges) {
    if (edge.kind != DependencyKind::Negative) continue;
    auto from = TESMAR_TRY(find_component(edge.from));
    auto to = TESMAR_TRY(find_component(edge.to));
    if (from == to) return fail(K::UnstratifiedNegation, {edge.from, edge.to});
  }
  std::vector<std::vector<std::pair<std::size_t, DependencyKind>>> condensed(components.size());
  for (const auto& edge : edges) {
    auto from = TESMAR_TRY(find_component(edge.from));
    auto to = TESMAR_TRY(find_component(edge.to));
    if (from != to) condensed[from].push_back({to, edge.kind});
  }
  auto component_strata = TESMAR_TRY(assign_component_strata(condensed));
  for (std::size_t c = 0; c < components.size(); ++c) {
    auto it = component_strata.find(c);
    if (it == component_strata.end()) return fail(K::CyclicComponents);
    for (const auto& member : components[c]) compiled.relation_strata[member] = it->second;
  }

  if (!rule_shapes.empty() && rule_shapes.size() != program.rules.size()) {
    return fail(K::RuleShapeCountMismatch, {std::to_string(program.rules.size()), std::to_string(rule_shapes.size())});
  }
  for (std::size_t i = 0; i < program.rules.size(); ++i) {
    auto& rule = program.rules[i];
    TESMAR_TRY(validate_head_arity(arities, rule.head.name, rule.head.terms.size()));
    if (compiled.relations.at(rule.head.name).origin == OntologyRelationOrigin::Atom) {
      return fail(K::InvalidAtomRelation,
                  {rule.head.name, "atom relations are mapper/runtime EDB inputs and cannot be rule heads"});
    }
    auto stratum = compiled.relation_strata.find(rule.head.name);
    if (stratum == compiled.relation_strata.end()) return fail(K::UnknownRelation, {rule.head.name});
    CompiledRule out;
    out.rule_id = rule_id(rule);
    out.stratum = stratum->second;
    out.mutation = rule.mutation;
    if (!rule_shapes.empty()) out.shape = rule_shapes[i];
    out.body = plan_bodies ? plan_body(std::move(rule.body)) : std::move(rule.body);
    out.plan = (plan_bodies && out.shape) ? shape_plan(out.body, *out.shape) : CompiledRulePlan{UnplannedPlan{}};
    out.head = std::move(rule.head);
    compiled.rules.push_back(std::move(out));
  }
  for (std::size_t i = 0; i < program.invariants.size(); ++i) {
    auto& invariant = program.invariants[i];
    CompiledInvariant out;
    out.invariant_id = invariant_id(i, invariant.name);
    out.name = invariant.name;
    out.parameters = invariant.parameters;
    out.body = plan_bodies ? plan_body(std::move(invariant.body)) : std::move(invariant.body);
    compiled.invariants.push_back(std::move(out));
  }

  std::map<std::uint32_t, CompiledStratum> strata;
  for (const auto& name : compiled.relation_names) {
    if (compiled.relations.at(name).origin == OntologyRelationOrigin::Atom) continue;
    auto it = compiled.relation_strata.find(name);
    if (it == compiled.relation_strata.end()) continue;
    strata[it->second].relations.push_back(name);
  }
  for (std::size_t i = 0; i < compiled.rules.size(); ++i) strata[compiled.rules[i].stratum].rules.push_back(i);
  for (auto& [number, stratum] : strata) compiled.strata.push_back(std::move(stratum));
  return compiled;
}

}  // namespace tesmar::shell::evaluator
