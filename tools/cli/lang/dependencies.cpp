#include "cli/lang/dependencies.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace tesmar::cli::lang::validator {
namespace {

using diagnostics::Diagnostic;

std::size_t index_of(const std::vector<std::string>& sorted, const std::string& name) {
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), name) - sorted.begin());
}

// Adjacency over the graph's relation indices from the edges that `keep` accepts, in edge order.
template <typename Keep>
std::vector<std::vector<std::size_t>> adjacency(const DependencyGraph& graph, Keep keep) {
  std::vector<std::vector<std::size_t>> adj(graph.relations.size());
  for (const auto& edge : graph.edges) {
    if (!keep(edge)) continue;
    adj[index_of(graph.relations, edge.from)].push_back(index_of(graph.relations, edge.to));
  }
  return adj;
}

}  // namespace

DependencyGraph collect_dependencies(const ir::Program& program) {
  DependencyGraph graph;
  std::set<std::string> names;
  for (const auto& decl : program.relations) names.insert(decl.name);
  const auto track = [&](const std::string& head, const ir::AggregateExpr& aggregate) {
    names.insert(aggregate.source.relation);
    graph.edges.push_back({head, aggregate.source.relation, aggregate.span, DependencyKind::Aggregated});
    graph.aggregates.push_back({head, aggregate});
  };
  for (const auto& rule : program.rules) {
    const std::string& head = rule.head.name;
    names.insert(head);
    for (const auto& clause : rule.body) {
      if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) {
        names.insert(atom->name);
        graph.edges.push_back({head, atom->name, atom->span, DependencyKind::Positive});
      } else if (const auto* negated = std::get_if<ir::NegatedRelation>(&clause)) {
        names.insert(negated->atom.name);
        graph.edges.push_back({head, negated->atom.name, negated->span, DependencyKind::Negated});
      } else if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
        if (const auto* aggregate = std::get_if<ir::AggregateExpr>(&assignment->expression)) track(head, *aggregate);
      } else if (const auto* comparison = std::get_if<ir::AggregateComparison>(&clause)) {
        track(head, comparison->left);
      }
    }
  }
  graph.relations.assign(names.begin(), names.end());
  return graph;
}

std::vector<std::size_t> strongly_connected_components(const std::vector<std::vector<std::size_t>>& adj) {
  constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();
  const std::size_t n = adj.size();
  std::vector<std::size_t> index(n, kUnset), low(n, 0), component(n, kUnset);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> calls;  // node, next neighbour position
  std::size_t counter = 0;
  std::size_t components = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kUnset) continue;
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    calls.emplace_back(root, 0);
    while (!calls.empty()) {
      const std::size_t v = calls.back().first;
      const std::size_t next = calls.back().second;
      if (next < adj[v].size()) {
        calls.back().second = next + 1;
        const std::size_t w = adj[v][next];
        if (index[w] == kUnset) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          calls.emplace_back(w, 0);
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      if (low[v] == index[v]) {
        while (true) {
          const std::size_t w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component[w] = components;
          if (w == v) break;
        }
        ++components;
      }
      calls.pop_back();
      if (!calls.empty()) {
        const std::size_t parent = calls.back().first;
        low[parent] = std::min(low[parent], low[v]);
      }
    }
  }
  return component;
}

std::expected<void, Diagnostic> validate_aggregates(const ir::Program& program) {
  const DependencyGraph graph = collect_dependencies(program);
  // The head H of an aggregate over S always has the edge H -> S, so "H is reachable from S"
  // is the same as "H and S share a strongly connected component" of the non-negated graph.
  const auto components = strongly_connected_components(
      adjacency(graph, [](const DependencyEdge& e) { return e.kind != DependencyKind::Negated; }));
  for (const auto& tracked : graph.aggregates) {
    const ir::AggregateExpr& aggregate = tracked.aggregate;
    const ir::AggregateSource& source = aggregate.source;
    const std::string op(ir::word(aggregate.op));
    if (aggregate.op != ir::AggregateOp::Count) {
      if (!source.value_variable) {
        return std::unexpected(Diagnostic::with_code("E2203", source.span, op + " requires a trailing value variable"));
      }
      const bool bound = std::any_of(source.terms.begin(), source.terms.end(), [&](const ir::Term& t) {
        return t.kind == ir::TermKind::Variable && t.name == *source.value_variable;
      });
      if (!bound) {
        return std::unexpected(Diagnostic::with_code(
            "E2204", source.span,
            op + " value variable '" + *source.value_variable + "' must be bound by the aggregate source atom"));
      }
    } else if (source.value_variable) {
      return std::unexpected(
          Diagnostic::with_code("E2202", source.span, "count does not take a trailing value variable"));
    }
    const bool cycle = tracked.head == source.relation || components[index_of(graph.relations, tracked.head)] ==
                                                              components[index_of(graph.relations, source.relation)];
    if (cycle) {
      return std::unexpected(
          Diagnostic::with_code("E2201", aggregate.span,
                                "aggregate cycle: " + tracked.head + " depends on aggregate over " + source.relation));
    }
  }
  return {};
}

std::expected<void, Diagnostic> validate_stratification(const ir::Program& program) {
  const DependencyGraph graph = collect_dependencies(program);
  const auto components = strongly_connected_components(adjacency(graph, [](const DependencyEdge&) { return true; }));
  for (const auto& edge : graph.edges) {
    if (edge.kind != DependencyKind::Negated) continue;
    if (components[index_of(graph.relations, edge.from)] == components[index_of(graph.relations, edge.to)]) {
      return std::unexpected(Diagnostic::with_code(
          "E2501", edge.span, "unstratified negation cycle between " + edge.from + " and " + edge.to));
    }
  }
  return {};
}

}  // namespace tesmar::cli::lang::validator
