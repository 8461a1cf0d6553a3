// The relation dependency graph of a rule program (which relations each rule reads to derive
// its head) and the two load checks that rest on it: aggregates (well formed, not over their
// own result) and stratification (no relation depends negatively on itself).
//
// The graph is also the input of the relay-boundary checks (relay.hpp) and of the program
// analyses. Every traversal uses explicit stacks, so chains of any length are safe.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cli/lang/diagnostics.hpp"
#include "cli/lang/ir.hpp"

namespace tesmar::cli::lang::validator {

enum class DependencyKind { Positive, Negated, Aggregated };

struct DependencyEdge {
  std::string from;  // the rule's head relation
  std::string to;    // the relation the clause reads
  diagnostics::SourceSpan span;
  DependencyKind kind = DependencyKind::Positive;
};

struct TrackedAggregate {
  std::string head;
  ir::AggregateExpr aggregate;
};

struct DependencyGraph {
  std::vector<std::string> relations;  // sorted bytewise, no repeats
  std::vector<DependencyEdge> edges;   // rule order, then clause order
  std::vector<TrackedAggregate> aggregates;
};

// Only rules contribute; invariants add nothing. Never fails.
DependencyGraph collect_dependencies(const ir::Program& program);

std::expected<void, diagnostics::Diagnostic> validate_aggregates(const ir::Program& program);
std::expected<void, diagnostics::Diagnostic> validate_stratification(const ir::Program& program);

// The strongly connected component of every node of a graph given by adjacency lists
// (numbers are arbitrary; only equality means something). Iterative.
std::vector<std::size_t> strongly_connected_components(const std::vector<std::vector<std::size_t>>& adjacency);

}  // namespace tesmar::cli::lang::validator
