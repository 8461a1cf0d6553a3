// Relation strata: strongly connected components of the positive and aggregate
// dependencies, numbered by the longest dependency path below them.
#include <algorithm>
#include <limits>
#include "shadow/evaluator/evaluator.hpp"

namespace tesmar::shadow::evaluator {
namespace {

using Names = std::set<std::string, std::less<>>;

// Pre-order walk of the reverse graph from `start`, appending every newly visited name.
void dfs_collect(const std::string& start, const Graph& reverse, Names& visited, std::vector<std::string>& members) {
  if (!visited.insert(start).second) return;
  members.push_back(start);
  struct Frame {
    std::string node;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{start, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto it = reverse.find(top.node);
    if (it != reverse.end() && top.next < it->second.size()) {
      const std::string& pred = it->second[top.next++];
      if (visited.insert(pred).second) {
        members.push_back(pred);
        stack.push_back(Frame{pred, 0});
      }
      continue;
    }
    stack.pop_back();
  }
}

using ComponentGraph = std::map<std::size_t, std::vector<std::size_t>>;

Result<std::uint64_t> assign_component_stratum(std::size_t component, const ComponentGraph& graph,
                                               std::map<std::size_t, std::uint64_t>& memo,
                                               std::set<std::size_t>& visiting) {
  if (auto m = memo.find(component); m != memo.end()) return m->second;
  const auto cyclic = [] { return std::unexpected(EvaluationError::of(EvaluationError::Kind::CyclicStrata)); };
  struct Frame {
    std::size_t component;
    std::size_t next = 0;
    std::uint64_t stratum = 0;
  };
  const auto raise = [](std::uint64_t& stratum, std::uint64_t dep) {
    const std::uint64_t above = dep == std::numeric_limits<std::uint64_t>::max() ? dep : dep + 1;
    stratum = std::max(stratum, above);
  };
  if (!visiting.insert(component).second) return cyclic();
  std::vector<Frame> stack{{component, 0, 0}};
  while (true) {
    Frame& top = stack.back();
    const auto it = graph.find(top.component);
    if (it != graph.end() && top.next < it->second.size()) {
      const std::size_t dep = it->second[top.next++];
      if (auto m = memo.find(dep); m != memo.end()) {
        raise(top.stratum, m->second);
        continue;
      }
      if (!visiting.insert(dep).second) return cyclic();
      stack.push_back(Frame{dep, 0, 0});
      continue;
    }
    const Frame done = top;
    stack.pop_back();
    visiting.erase(done.component);
    memo[done.component] = done.stratum;
    if (stack.empty()) return done.stratum;
    raise(stack.back().stratum, done.stratum);
  }
}

}  // namespace

Result<StratumMap> compute_relation_strata(const ArityMap& relations, const std::vector<DependencyEdge>& edges) {
  Graph forward, reverse;
  for (const auto& e : edges) {
    if (e.kind == DependencyEdge::Kind::Negated) continue;
    forward[e.head].push_back(e.body);
    reverse[e.body].push_back(e.head);
  }
  Names visited;
  std::vector<std::string> finish;
  for (const auto& [name, arity] : relations) dfs_order(name, forward, visited, finish);

  std::map<std::size_t, std::vector<std::string>> components;
  Names second;
  for (auto it = finish.rbegin(); it != finish.rend(); ++it) {
    if (second.contains(*it)) continue;
    std::vector<std::string> members;
    dfs_collect(*it, reverse, second, members);
    std::stable_sort(members.begin(), members.end());
    components.emplace(components.size(), std::move(members));
  }
  // Each name belongs to exactly one component; index them once so that large graphs stay linear.
  std::map<std::string, std::size_t, std::less<>> component_index;
  for (const auto& [number, members] : components) {
    for (const auto& name : members) component_index.emplace(name, number);
  }
  const auto component_of = [&](const std::string& name) -> Result<std::size_t> {
    if (auto it = component_index.find(name); it != component_index.end()) return it->second;
    return std::unexpected(EvaluationError::of(EvaluationError::Kind::UndeclaredRelation, "dependency graph", name));
  };
  for (const auto& e : edges) {
    if (e.kind != DependencyEdge::Kind::Negated) continue;
    auto from = component_of(e.head);
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = component_of(e.body);
    if (!to) return std::unexpected(std::move(to.error()));
    if (*from == *to) {
      return std::unexpected(EvaluationError::of(EvaluationError::Kind::UnstratifiedNegation, e.head, e.body));
    }
  }
  ComponentGraph graph;
  for (const auto& e : edges) {
    auto from = component_of(e.head);
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = component_of(e.body);
    if (!to) return std::unexpected(std::move(to.error()));
    if (*from != *to) graph[*from].push_back(*to);
  }
  std::map<std::size_t, std::uint64_t> memo;
  std::set<std::size_t> visiting;
  for (const auto& [number, members] : components) {
    auto s = assign_component_stratum(number, graph, memo, visiting);
    if (!s) return std::unexpected(std::move(s.error()));
  }
  StratumMap out;
  for (const auto& [number, members] : components) {
    const auto m = memo.find(number);
    if (m == memo.end()) return std::unexpected(EvaluationError::of(EvaluationError::Kind::CyclicStrata));
    for (const auto& name : members) out[name] = m->second;
  }
  return out;
}

}  // namespace tesmar::shadow::evaluator
