// The graph checks find their answers without repeating passes or traversals per relation.
// These tests compare them, on many small random programs, with direct transcriptions of the
// pass-by-pass and traversal-per-relation procedures they must agree with.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "cli/lang/dependencies.hpp"
#include "cli/lang/parser.hpp"
#include "cli/lang/relay.hpp"
#include "cli/lang/test_support.hpp"

namespace tesmar::cli::lang::validator {
namespace {

using diagnostics::Diagnostic;

std::string outcome(const std::expected<void, Diagnostic>& r) { return r ? "ok" : testing::brief(r.error()); }

// Relay taint exactly as described: repeated passes in program order until one taints nothing.
std::string naive_relay(const std::vector<ir::Rule>& rules, const std::vector<MapperAcceptanceClass>& classes) {
  if (classes.empty()) return "ok";
  const RulesByHead by_head = group_rules_by_head(rules);
  for (const RelayNamespace ns : {RelayNamespace::Candidate, RelayNamespace::Proposal}) {
    bool used = false;
    for (const auto& c : classes) used = used || c.relay_namespace == ns;
    if (!used) continue;
    const std::string prefix(name_prefix(ns));
    std::map<std::string, Diagnostic> tainted;
    bool changed = true;
    while (changed) {
      changed = false;
      for (const auto& rule : rules) {
        const std::string& h = rule.head.name;
        if (h.starts_with(prefix) || h.starts_with("decision.") || tainted.contains(h)) continue;
        bool reads = false;
        for (const auto& clause : rule.body) {
          if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) {
            bool matched = false;
            for (const auto& c : classes) {
              if (c.relay_namespace != ns) continue;
              for (const auto& p : c.predicate_prefixes) matched = matched || atom->name.starts_with(p);
            }
            if (matched && !atom->name.starts_with(prefix)) reads = true;
            if (matched && !atom->name.starts_with(prefix)) break;
          }
        }
        for (const auto& clause : rule.body) {
          const std::string* read = nullptr;
          if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) read = &atom->name;
          if (const auto* a = std::get_if<ir::Assignment>(&clause)) {
            if (const auto* agg = std::get_if<ir::AggregateExpr>(&a->expression)) read = &agg->source.relation;
          }
          if (const auto* ac = std::get_if<ir::AggregateComparison>(&clause)) read = &ac->left.source.relation;
          if (read && tainted.contains(*read)) reads = true;
        }
        if (reads) {
          tainted.emplace(
              h, Diagnostic::with_code("E2401", rule.head.span,
                                       h + " derives from requires_relay observations without a " + prefix + " relay"));
          changed = true;
        }
      }
    }
    for (const auto& [head, unused] : by_head) {
      if (const auto it = tainted.find(head); it != tainted.end()) return testing::brief(it->second);
    }
  }
  return "ok";
}

// The aggregate cycle check with one reachability traversal per relation.
std::string naive_aggregate_cycles(const ir::Program& program) {
  const DependencyGraph graph = collect_dependencies(program);
  std::map<std::string, std::vector<std::string>> forward;
  for (const auto& e : graph.edges) {
    if (e.kind != DependencyKind::Negated) forward[e.from].push_back(e.to);
  }
  for (const auto& tracked : graph.aggregates) {
    const std::string& s = tracked.aggregate.source.relation;
    std::set<std::string> reach;
    std::vector<std::string> stack{s};
    while (!stack.empty()) {
      const std::string n = stack.back();
      stack.pop_back();
      for (const auto& m : forward[n]) {
        if (reach.insert(m).second) stack.push_back(m);
      }
    }
    if (reach.contains(tracked.head) || tracked.head == s) {
      return testing::brief(Diagnostic::with_code(
          "E2201", tracked.aggregate.span, "aggregate cycle: " + tracked.head + " depends on aggregate over " + s));
    }
  }
  return "ok";
}

// Negation cycles by reachability: an edge from -> to is in a cycle when from is reachable from to.
std::string naive_stratification(const ir::Program& program) {
  const DependencyGraph graph = collect_dependencies(program);
  std::map<std::string, std::vector<std::string>> forward;
  for (const auto& e : graph.edges) forward[e.from].push_back(e.to);
  for (const auto& e : graph.edges) {
    if (e.kind != DependencyKind::Negated) continue;
    std::set<std::string> seen{e.to};
    std::vector<std::string> stack{e.to};
    while (!stack.empty()) {
      const std::string n = stack.back();
      stack.pop_back();
      for (const auto& m : forward[n]) {
        if (seen.insert(m).second) stack.push_back(m);
      }
    }
    if (seen.contains(e.from)) {
      return testing::brief(
          Diagnostic::with_code("E2501", e.span, "unstratified negation cycle between " + e.from + " and " + e.to));
    }
  }
  return "ok";
}

std::string random_program(std::mt19937& rng) {
  static const std::vector<std::string> kHeads = {"a", "b", "c", "d", "e", "candidate.k", "decision.accepted.x.y"};
  static const std::vector<std::string> kReads = {
      "a", "b", "c", "d", "e", "candidate.k", "decision.accepted.x.y", "source.s", "source.t", "candidate.c"};
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::string text;
  const int rules = std::uniform_int_distribution<int>(1, 9)(rng);
  for (int i = 0; i < rules; ++i) {
    text += "rule " + pick(kHeads) + "(x) :- ";
    const int clauses = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int j = 0; j < clauses; ++j) {
      if (j > 0) text += ", ";
      switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0:
          text += "not " + pick(kReads) + "(x)";
          break;
        case 1:
          text += "n = count " + pick(kReads) + "(_)";
          break;
        case 2:
          text += "count " + pick(kReads) + "(_) > 1";
          break;
        default:
          text += pick(kReads) + "(x)";
      }
    }
    text += ".\n";
  }
  return text;
}

TEST(GraphChecks, AgreeWithTheDirectProcedures) {
  std::mt19937 rng(20261217);
  const std::vector<MapperAcceptanceClass> classes = {
      {"o1", {"source.s"}, RelayNamespace::Candidate},
      {"o2", {"source.t", "candidate.c"}, RelayNamespace::Proposal},
  };
  int failures = 0;
  std::map<std::string, int> seen;
  for (int round = 0; round < 3000; ++round) {
    const std::string source = random_program(rng);
    auto program = parser::parse("r.dh", source);
    ASSERT_TRUE(program.has_value()) << source;
    EXPECT_EQ(outcome(validate_relay_boundaries(program->rules, classes)), naive_relay(program->rules, classes))
        << source;
    EXPECT_EQ(outcome(validate_aggregates(*program)), naive_aggregate_cycles(*program)) << source;
    EXPECT_EQ(outcome(validate_stratification(*program)), naive_stratification(*program)) << source;
    seen[outcome(validate_relay_boundaries(program->rules, classes)).substr(0, 5)]++;
    seen["agg " + outcome(validate_aggregates(*program)).substr(0, 5)]++;
    seen["neg " + outcome(validate_stratification(*program)).substr(0, 5)]++;
    if (::testing::Test::HasFailure() && ++failures > 3) break;
  }
  // Every kind of outcome occurs often enough for the comparison to mean something.
  EXPECT_GT(seen["E2401"], 300);
  EXPECT_GT(seen["ok"], 300);
  EXPECT_GT(seen["agg E2201"], 300);
  EXPECT_GT(seen["neg E2501"], 300);
}

}  // namespace
}  // namespace tesmar::cli::lang::validator
