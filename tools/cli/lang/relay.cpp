#include "cli/lang/relay.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <queue>
#include <tuple>

#include "cli/lang/dependencies.hpp"

namespace tesmar::cli::lang::validator {
namespace {

using diagnostics::Diagnostic;

bool starts(std::string_view name, std::string_view prefix) { return name.starts_with(prefix); }

bool fallible_relay(std::string_view name) { return starts(name, "candidate.") || starts(name, "proposal."); }

// Relations that a rule reads for the relay check: positive atoms and aggregate sources.
std::vector<const std::string*> read_relations(const ir::Rule& rule) {
  std::vector<const std::string*> reads;
  for (const auto& clause : rule.body) {
    if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) {
      reads.push_back(&atom->name);
    } else if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
      if (const auto* aggregate = std::get_if<ir::AggregateExpr>(&assignment->expression)) {
        reads.push_back(&aggregate->source.relation);
      }
    } else if (const auto* comparison = std::get_if<ir::AggregateComparison>(&clause)) {
      reads.push_back(&comparison->left.source.relation);
    }
  }
  return reads;
}

// The search for a path from a head to a fallible relay over the dependency graph with some
// edges removed. Every head is tested against the same graph, so which relations reach a
// relay at all is computed once (backwards from the relays); only a head that does reach one
// runs the breadth-first search whose shortest, edge-ordered path names it in the message.
class RelaySearch {
 public:
  RelaySearch(const DependencyGraph& graph, const std::function<bool(const DependencyEdge&)>& keep)
      : graph_(graph), forward_(graph.relations.size()) {
    std::vector<std::vector<std::size_t>> reverse(graph.relations.size());
    for (const auto& edge : graph.edges) {
      if (!keep(edge)) continue;
      const std::size_t from = index_of(edge.from), to = index_of(edge.to);
      forward_[from].push_back(to);
      reverse[to].push_back(from);
    }
    reaches_.assign(graph.relations.size(), false);
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < graph.relations.size(); ++i) {
      if (fallible_relay(graph.relations[i])) {
        reaches_[i] = true;
        stack.push_back(i);
      }
    }
    while (!stack.empty()) {
      const std::size_t n = stack.back();
      stack.pop_back();
      for (const std::size_t m : reverse[n]) {
        if (!reaches_[m]) {
          reaches_[m] = true;
          stack.push_back(m);
        }
      }
    }
  }

  // The path from `start` to the first fallible relay found breadth-first, or nothing.
  std::optional<std::vector<std::string>> path_from(const std::string& start) const {
    const std::size_t s = index_of(start);
    if (s >= graph_.relations.size() || graph_.relations[s] != start || !reaches_[s]) return std::nullopt;
    struct Entry {
      std::size_t node;
      std::size_t parent;
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<Entry> entries{{s, kNone}};
    std::vector<bool> visited(graph_.relations.size(), false);
    for (std::size_t head = 0; head < entries.size(); ++head) {
      const std::size_t node = entries[head].node;
      if (visited[node]) continue;
      visited[node] = true;
      if (fallible_relay(graph_.relations[node])) {
        std::vector<std::string> path;
        for (std::size_t e = head; e != kNone; e = entries[e].parent) path.push_back(graph_.relations[entries[e].node]);
        std::reverse(path.begin(), path.end());
        return path;
      }
      for (const std::size_t next : forward_[node]) {
        if (!visited[next]) entries.push_back({next, head});
      }
    }
    return std::nullopt;
  }

 private:
  std::size_t index_of(const std::string& name) const {
    return static_cast<std::size_t>(std::lower_bound(graph_.relations.begin(), graph_.relations.end(), name) -
                                    graph_.relations.begin());
  }

  const DependencyGraph& graph_;
  std::vector<std::vector<std::size_t>> forward_;
  std::vector<bool> reaches_;
};

const std::string* first_decision(const std::vector<std::string>& path) {
  for (const auto& relation : path) {
    if (starts(relation, "decision.")) return &relation;
  }
  return nullptr;
}

}  // namespace

std::string_view name_prefix(RelayNamespace ns) { return ns == RelayNamespace::Candidate ? "candidate." : "proposal."; }

RulesByHead group_rules_by_head(const std::vector<ir::Rule>& rules) {
  RulesByHead by_head;
  for (const auto& rule : rules) by_head[rule.head.name].push_back(&rule);
  return by_head;
}

diagnostics::SourceSpan first_rule_span(const RulesByHead& rules_by_head, const std::string& relation) {
  const auto it = rules_by_head.find(relation);
  if (it == rules_by_head.end() || it->second.empty()) return {};
  return it->second.front()->head.span;
}

// Taint spreads in passes over the rules in program order: a rule taints its head when it reads
// relayed evidence directly or reads a tainted relation, and a taint is seen by the later rules
// of the same pass and by every rule of the next pass. Instead of repeating passes (quadratic on
// long chains) each relation's taint time (pass, rule) is found by a shortest-path search over
// that order; the rule that achieves the earliest time is the one whose head span is reported.
std::expected<void, Diagnostic> validate_relay_boundaries(const std::vector<ir::Rule>& rules,
                                                          const std::vector<MapperAcceptanceClass>& classes) {
  if (classes.empty()) return {};
  const RulesByHead by_head = group_rules_by_head(rules);
  for (const RelayNamespace ns : {RelayNamespace::Candidate, RelayNamespace::Proposal}) {
    const bool used = std::any_of(classes.begin(), classes.end(),
                                  [&](const MapperAcceptanceClass& c) { return c.relay_namespace == ns; });
    if (!used) continue;
    const std::string_view prefix = name_prefix(ns);
    const auto relayed = [&](const std::string& relation) {
      for (const auto& c : classes) {
        if (c.relay_namespace != ns) continue;
        for (const auto& p : c.predicate_prefixes) {
          if (starts(relation, p)) return true;
        }
      }
      return false;
    };

    // Rules that may be tainted, and which of them read each relation.
    std::map<std::string, std::vector<std::size_t>> readers;
    using Time = std::tuple<std::size_t, std::size_t, std::string>;  // pass, rule index, head
    std::priority_queue<Time, std::vector<Time>, std::greater<>> queue;
    std::vector<bool> eligible(rules.size(), false);
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const std::string& head = rules[i].head.name;
      if (starts(head, prefix) || starts(head, "decision.")) continue;
      eligible[i] = true;
      bool direct = false;
      for (const auto& clause : rules[i].body) {
        const auto* atom = std::get_if<ir::RelationAtom>(&clause);
        if (atom && relayed(atom->name) && !starts(atom->name, prefix)) {
          direct = true;
          break;
        }
      }
      if (direct) queue.emplace(1, i, head);
      for (const std::string* read : read_relations(rules[i])) readers[*read].push_back(i);
    }
    std::map<std::string, std::size_t> tainted_by;  // relation -> rule index that tainted it
    while (!queue.empty()) {
      auto [pass, rule_index, relation] = queue.top();
      queue.pop();
      if (tainted_by.contains(relation)) continue;
      tainted_by.emplace(relation, rule_index);
      const auto it = readers.find(relation);
      if (it == readers.end()) continue;
      for (const std::size_t j : it->second) {
        const std::string& head = rules[j].head.name;
        if (tainted_by.contains(head)) continue;
        queue.emplace(rule_index < j ? pass : pass + 1, j, head);
      }
    }
    for (const auto& [head, unused] : by_head) {
      const auto it = tainted_by.find(head);
      if (it == tainted_by.end()) continue;
      return std::unexpected(Diagnostic::with_code(
          "E2401", rules[it->second].head.span,
          head + " derives from requires_relay observations without a " + std::string(prefix) + " relay"));
    }
  }
  return {};
}

std::expected<void, Diagnostic> validate_candidate_acceptance(const ir::Program& program) {
  const DependencyGraph graph = collect_dependencies(program);
  const RulesByHead by_head = group_rules_by_head(program.rules);
  const RelaySearch search(graph, [](const DependencyEdge& e) {
    return e.kind != DependencyKind::Negated && !starts(e.from, "decision.accepted.") &&
           !starts(e.to, "decision.accepted.");
  });
  for (const auto& [head, unused] : by_head) {
    if (starts(head, "candidate.") || starts(head, "proposal.") || starts(head, "decision.") ||
        starts(head, "intent.") || starts(head, "evidence.")) {
      continue;
    }
    const auto path = search.path_from(head);
    if (!path) continue;
    std::string suffix = " without a decision.accepted.* acceptance boundary";
    if (const std::string* decision = first_decision(*path)) {
      suffix = " through " + *decision + ", but only decision.accepted.* can authorize trusted facts";
    }
    return std::unexpected(Diagnostic::with_code("E2401", first_rule_span(by_head, head),
                                                 head + " derives trusted fact from fallible relay " + path->back() +
                                                     suffix +
                                                     "; project required fallible fields through decision.accepted.*"));
  }
  return {};
}

std::expected<void, Diagnostic> validate_proposal_ratification(const ir::Program& program,
                                                               const std::set<std::string>& review_routing_intents) {
  const DependencyGraph graph = collect_dependencies(program);
  const RulesByHead by_head = group_rules_by_head(program.rules);
  std::optional<RelaySearch> routing_search;
  std::optional<RelaySearch> action_search;
  for (const auto& [head, unused] : by_head) {
    if (!starts(head, "intent.")) continue;
    if (review_routing_intents.contains(head)) {
      if (!routing_search) {
        routing_search.emplace(graph, [](const DependencyEdge& e) {
          const auto boundary = [](const std::string& n) {
            return starts(n, "decision.approved.") || starts(n, "decision.requires_review.");
          };
          return e.kind != DependencyKind::Negated && !boundary(e.from) && !boundary(e.to);
        });
      }
      const auto path = routing_search->path_from(head);
      if (!path) continue;
      return std::unexpected(Diagnostic::with_code(
          "E2401", first_rule_span(by_head, head),
          head + " derives review-routing intent from fallible relay " + path->back() +
              " without a decision.requires_review.* review-routing or decision.approved.* boundary"));
    }
    if (!action_search) {
      action_search.emplace(graph, [](const DependencyEdge& e) {
        return e.kind != DependencyKind::Negated && !starts(e.from, "decision.approved.") &&
               !starts(e.to, "decision.approved.");
      });
    }
    const auto path = action_search->path_from(head);
    if (!path) continue;
    std::string suffix = " without a decision.approved.* approval boundary";
    if (const std::string* decision = first_decision(*path)) {
      suffix = starts(*decision, "decision.requires_review.")
                   ? " through " + *decision + ", but decision.requires_review.* may route only review work"
                   : " through " + *decision + ", but only decision.approved.* can authorize reviewed action intents";
    }
    return std::unexpected(
        Diagnostic::with_code("E2401", first_rule_span(by_head, head),
                              head + " derives reviewed action intent from fallible relay " + path->back() + suffix +
                                  "; project required fallible execution fields through decision.approved.*"));
  }
  return {};
}

}  // namespace tesmar::cli::lang::validator
