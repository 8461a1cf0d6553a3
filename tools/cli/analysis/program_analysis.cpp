#include "cli/analysis/program_analysis.hpp"

#include <algorithm>
#include <limits>

#include "cli/analysis/canonical_rule_id.hpp"
#include "cli/lang/dependencies.hpp"
#include "cli/lang/relation_namespace.hpp"

namespace tesmar::cli::analysis {

namespace ir = lang::ir;
using lang::validator::DependencyKind;

namespace {

using Adjacency = std::map<std::string, std::vector<std::string>>;

std::uint64_t saturating_next(std::uint64_t n) { return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1; }

// Post-order of a depth-first walk from `start`, as the recursive walk would append it.
void finish_order(const std::string& start, const Adjacency& forward, std::set<std::string>& visited,
                  std::vector<std::string>& finished) {
  if (!visited.insert(start).second) return;
  std::vector<std::pair<std::string, std::size_t>> stack{{start, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const auto& targets = forward.at(node);
    if (next < targets.size()) {
      const std::string& target = targets[next++];
      if (visited.insert(target).second) stack.emplace_back(target, 0);
      continue;
    }
    finished.push_back(node);
    stack.pop_back();
  }
}

void assign_component(const std::string& start, std::uint64_t number, const Adjacency& reverse,
                      std::set<std::string>& visited, ComponentMap& components) {
  std::vector<std::string> stack{start};
  while (!stack.empty()) {
    std::string node = std::move(stack.back());
    stack.pop_back();
    components[node] = number;
    for (const auto& source : reverse.at(node)) {
      if (visited.insert(source).second) stack.push_back(source);
    }
  }
}

const std::uint64_t* lookup(const ComponentMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

RuleShapeSummary summarize_shapes(const std::vector<RuleShapeRecord>& records) {
  RuleShapeSummary summary;
  summary.total_rules = records.size();
  for (const auto& r : records) {
    auto has = [&](RuleShapeLabel l) { return std::find(r.labels.begin(), r.labels.end(), l) != r.labels.end(); };
    summary.guarded_count += has(RuleShapeLabel::Guarded);
    summary.frontier_guarded_count += has(RuleShapeLabel::FrontierGuarded);
    summary.acyclic_count += has(RuleShapeLabel::Acyclic);
    summary.star_join_friendly_count += has(RuleShapeLabel::StarJoinFriendly);
    if (r.labels == std::vector<RuleShapeLabel>{RuleShapeLabel::Unconstrained}) {
      summary.unconstrained_rules.push_back(r.rule_id);
    }
  }
  summary.unconstrained_count = summary.unconstrained_rules.size();
  return summary;
}

std::map<std::string, bool> rule_monotonic_map(const std::vector<RuleShapeRecord>& records) {
  std::map<std::string, bool> out;
  for (const auto& r : records) out[r.rule_id] = r.monotonicity == MonotonicityLabel::Monotonic;
  return out;
}

void add_relation_of_expression(std::set<std::string>& out, const ir::Expression& expression) {
  if (const auto* aggregate = std::get_if<ir::AggregateExpr>(&expression)) out.insert(aggregate->source.relation);
}

}  // namespace

ComponentMap strongly_connected_components(const std::vector<std::string>& nodes,
                                           const std::vector<std::pair<std::string, std::string>>& edges) {
  Adjacency forward;
  Adjacency reverse;
  for (const auto& n : nodes) {
    forward[n];
    reverse[n];
  }
  for (const auto& [a, b] : edges) {
    forward[a].push_back(b);
    forward[b];
    reverse[b].push_back(a);
    reverse[a];
  }
  std::set<std::string> visited;
  std::vector<std::string> finished;
  for (const auto& n : nodes) finish_order(n, forward, visited, finished);
  visited.clear();
  ComponentMap components;
  std::uint64_t counter = 0;
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    if (!visited.insert(*it).second) continue;
    assign_component(*it, counter, reverse, visited, components);
    ++counter;
  }
  return components;
}

std::uint64_t assign_component_stratum(std::uint64_t component, const ComponentEdges& edges,
                                       std::map<std::uint64_t, std::uint64_t>& memo,
                                       std::set<std::uint64_t>& visiting) {
  if (auto it = memo.find(component); it != memo.end()) return it->second;
  if (visiting.contains(component)) return 0;
  struct Frame {
    std::uint64_t component;
    std::size_t next;
    std::uint64_t best;
  };
  static const std::vector<ComponentDependency> kNone;
  auto edges_of = [&](std::uint64_t c) -> const std::vector<ComponentDependency>& {
    auto it = edges.find(c);
    return it == edges.end() ? kNone : it->second;
  };
  visiting.insert(component);
  std::vector<Frame> stack{{component, 0, 0}};
  std::uint64_t result = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& list = edges_of(top.component);
    if (top.next < list.size()) {
      std::uint64_t dependency = list[top.next++].component;
      std::uint64_t value = 0;
      if (auto it = memo.find(dependency); it != memo.end()) {
        value = it->second;
      } else if (!visiting.contains(dependency)) {
        visiting.insert(dependency);
        stack.push_back({dependency, 0, 0});
        continue;
      }
      top.best = std::max(top.best, saturating_next(value));
      continue;
    }
    Frame done = top;
    stack.pop_back();
    visiting.erase(done.component);
    memo[done.component] = done.best;
    if (stack.empty()) {
      result = done.best;
    } else {
      stack.back().best = std::max(stack.back().best, saturating_next(done.best));
    }
  }
  return result;
}

void extend_relations_from_clauses(std::set<std::string>& out, const std::vector<ir::Clause>& clauses) {
  for (const auto& clause : clauses) {
    if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) {
      out.insert(atom->name);
    } else if (const auto* negated = std::get_if<ir::NegatedRelation>(&clause)) {
      out.insert(negated->atom.name);
    } else if (const auto* comparison = std::get_if<ir::AggregateComparison>(&clause)) {
      out.insert(comparison->left.source.relation);
    } else if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
      add_relation_of_expression(out, assignment->expression);
    }
  }
}

void connect_relations(RelationGraph& graph, const std::vector<std::string>& names) {
  for (const auto& a : names) {
    auto& links = graph[a];
    for (const auto& b : names) {
      if (a != b) links.insert(b);
    }
  }
}

std::string partition_id(std::size_t position) {
  std::string digits = std::to_string(position);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return "partition:" + digits;
}

std::vector<NamespaceReductPartition> namespace_reduct_partitions(const ir::Program& program,
                                                                  const std::vector<RuleShapeRecord>& rule_shapes,
                                                                  const RelationStrata& relation_strata) {
  RelationGraph graph;
  std::map<std::string, std::set<std::string>> rules_of;
  std::map<std::string, std::set<std::string>> invariants_of;
  for (const auto& decl : program.relations) graph[decl.name];
  for (const auto& rule : program.rules) {
    std::set<std::string> names{rule.head.name};
    extend_relations_from_clauses(names, rule.body);
    std::vector<std::string> list(names.begin(), names.end());
    connect_relations(graph, list);
    auto id = canonical_rule_id(rule);
    for (const auto& n : list) rules_of[n].insert(id);
  }
  for (const auto& invariant : program.invariants) {
    std::set<std::string> names;
    extend_relations_from_clauses(names, invariant.body);
    std::vector<std::string> list(names.begin(), names.end());
    connect_relations(graph, list);
    for (const auto& n : list) invariants_of[n].insert(invariant.name);
  }
  auto monotonic = rule_monotonic_map(rule_shapes);

  std::vector<NamespaceReductPartition> out;
  std::set<std::string> visited;
  for (const auto& [start, _] : graph) {
    if (!visited.insert(start).second) continue;
    std::vector<std::string> members;
    std::vector<std::string> stack{start};
    while (!stack.empty()) {
      std::string name = std::move(stack.back());
      stack.pop_back();
      members.push_back(name);
      for (const auto& linked : graph.at(name)) {
        if (visited.insert(linked).second) stack.push_back(linked);
      }
    }
    std::sort(members.begin(), members.end());

    NamespaceReductPartition p;
    p.partition_id = partition_id(out.size() + 1);
    std::set<std::string> namespaces;
    std::set<std::uint64_t> strata;
    std::set<std::string> rule_ids;
    std::set<std::string> invariants;
    for (const auto& name : members) {
      namespaces.insert(lang::namespaces::relation_namespace(name, "root"));
      if (auto it = relation_strata.find(name); it != relation_strata.end()) strata.insert(it->second);
      if (auto it = rules_of.find(name); it != rules_of.end()) rule_ids.insert(it->second.begin(), it->second.end());
      if (auto it = invariants_of.find(name); it != invariants_of.end()) {
        invariants.insert(it->second.begin(), it->second.end());
      }
    }
    if (namespaces.size() == 1 && *namespaces.begin() != "root") p.namespace_label = *namespaces.begin() + ".*";
    p.namespaces.assign(namespaces.begin(), namespaces.end());
    p.relations = std::move(members);
    p.strata.assign(strata.begin(), strata.end());
    p.rule_ids.assign(rule_ids.begin(), rule_ids.end());
    p.invariants.assign(invariants.begin(), invariants.end());
    p.monotonic = std::all_of(p.rule_ids.begin(), p.rule_ids.end(), [&](const std::string& id) {
      auto it = monotonic.find(id);
      return it != monotonic.end() && it->second;
    });
    p.monotonicity = p.monotonic ? MonotonicityLabel::Monotonic : MonotonicityLabel::NonMonotonic;
    out.push_back(std::move(p));
  }
  return out;
}

OntologyAnalysisReport analyze_program(const ir::Program& program) {
  // One dependency graph and one component map serve the strata, the stratum records and the
  // partitions: recomputing them gives the same result.
  auto graph = lang::validator::collect_dependencies(program);
  std::vector<std::pair<std::string, std::string>> component_edges_in;
  for (const auto& e : graph.edges) {
    if (e.kind != DependencyKind::Negated) component_edges_in.emplace_back(e.from, e.to);
  }
  ComponentMap components = strongly_connected_components(graph.relations, component_edges_in);

  ComponentEdges component_edges;
  for (const auto& e : graph.edges) {
    const auto* head = lookup(components, e.from);
    const auto* body = lookup(components, e.to);
    if (head == nullptr || body == nullptr || *head == *body) continue;
    component_edges[*head].push_back({*body, e.kind == DependencyKind::Negated});
  }

  std::set<std::uint64_t> component_numbers;
  for (const auto& [_, c] : components) component_numbers.insert(c);
  std::map<std::uint64_t, std::uint64_t> memo;
  std::set<std::uint64_t> visiting;
  for (auto c : component_numbers) assign_component_stratum(c, component_edges, memo, visiting);

  RelationStrata relation_strata;
  for (const auto& name : graph.relations) {
    std::uint64_t stratum = 0;
    if (const auto* c = lookup(components, name)) {
      if (auto it = memo.find(*c); it != memo.end()) stratum = it->second;
    }
    relation_strata[name] = stratum;
  }

  OntologyAnalysisReport report;
  for (const auto& rule : program.rules) report.rule_shapes.push_back(analyze_rule(rule, relation_strata));
  report.rule_shape_summary = summarize_shapes(report.rule_shapes);

  // Stratum records.
  std::set<std::string> derived;
  for (const auto& rule : program.rules) derived.insert(rule.head.name);
  std::set<std::string> base;
  for (const auto& decl : program.relations) {
    if (!derived.contains(decl.name)) base.insert(decl.name);
  }
  std::map<std::uint64_t, std::vector<std::string>> rules_per_component;
  for (std::size_t i = 0; i < program.rules.size(); ++i) {
    const auto* c = lookup(components, program.rules[i].head.name);
    rules_per_component[c ? *c : 0].push_back(report.rule_shapes[i].rule_id);
  }
  std::map<std::uint64_t, std::vector<std::string>> relations_per_component;
  for (const auto& [name, _] : relation_strata) {
    const auto* c = lookup(components, name);
    relations_per_component[c ? *c : 0].push_back(name);
  }
  auto monotonic = rule_monotonic_map(report.rule_shapes);
  std::map<std::uint64_t, std::uint64_t> component_stratum;
  struct Ordered {
    std::uint64_t component;
    std::uint64_t stratum;
    std::string first;
  };
  std::vector<Ordered> order;
  for (auto c : component_numbers) {
    const auto& relations = relations_per_component[c];
    std::uint64_t s = 0;
    for (const auto& r : relations) {
      if (auto it = relation_strata.find(r); it != relation_strata.end()) {
        s = it->second;
        break;
      }
    }
    component_stratum[c] = s;
    order.push_back({c, s, relations.empty() ? std::string() : *std::min_element(relations.begin(), relations.end())});
  }
  std::stable_sort(order.begin(), order.end(), [](const Ordered& a, const Ordered& b) {
    if (a.stratum != b.stratum) return a.stratum < b.stratum;
    return a.first < b.first;
  });

  // The edges grouped by the component of their head, so that each stratum record reads its own.
  std::map<std::uint64_t, std::vector<const lang::validator::DependencyEdge*>> edges_from;
  for (const auto& e : graph.edges) {
    if (const auto* head = lookup(components, e.from)) edges_from[*head].push_back(&e);
  }
  std::map<std::uint64_t, bool> final_flags;
  for (const auto& entry : order) {
    StratumMonotonicityRecord record;
    record.stratum = entry.stratum;
    record.relations = sorted_unique(relations_per_component[entry.component]);
    std::set<std::string> lower;
    for (const auto* e : edges_from[entry.component]) {
      const auto* body = lookup(components, e->to);
      if (body == nullptr) continue;
      auto it = component_stratum.find(*body);
      if (it != component_stratum.end() && it->second < entry.stratum) lower.insert(e->to);
    }
    record.lower_dependencies.assign(lower.begin(), lower.end());
    auto rule_ids = rules_per_component[entry.component];
    std::sort(rule_ids.begin(), rule_ids.end());
    record.rule_ids = std::move(rule_ids);

    bool from_rules = std::any_of(record.rule_ids.begin(), record.rule_ids.end(), [&](const std::string& id) {
      auto it = monotonic.find(id);
      return it == monotonic.end() || !it->second;
    });
    bool from_dependencies = false;
    for (const auto& d : record.lower_dependencies) {
      if (base.contains(d)) continue;
      const auto* c = lookup(components, d);
      if (c == nullptr) {
        from_dependencies = true;
        break;
      }
      auto it = final_flags.find(*c);
      if (it == final_flags.end() || it->second) {
        from_dependencies = true;
        break;
      }
    }
    bool non_monotonic = from_rules || from_dependencies;
    final_flags[entry.component] = non_monotonic;
    record.monotonicity = non_monotonic ? MonotonicityLabel::NonMonotonic : MonotonicityLabel::Monotonic;
    report.strata.push_back(std::move(record));
  }

  auto& summary = report.monotonicity_summary;
  std::set<std::uint64_t> mono_strata;
  std::set<std::uint64_t> non_mono_strata;
  for (const auto& r : report.rule_shapes) {
    if (r.monotonicity == MonotonicityLabel::Monotonic) {
      ++summary.monotonic_rules;
    } else {
      ++summary.non_monotonic_rules;
    }
  }
  for (const auto& s : report.strata) {
    (s.monotonicity == MonotonicityLabel::Monotonic ? mono_strata : non_mono_strata).insert(s.stratum);
  }
  summary.monotonic_strata.assign(mono_strata.begin(), mono_strata.end());
  summary.non_monotonic_strata.assign(non_mono_strata.begin(), non_mono_strata.end());

  report.namespace_reduct_partitions = namespace_reduct_partitions(program, report.rule_shapes, relation_strata);
  return report;
}

}  // namespace tesmar::cli::analysis
