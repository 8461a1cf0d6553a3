// The program analysis: what the tools report about the structure of a rule program. From the
// dependency graph it finds the components of mutually recursive relations and their strata,
// labels every rule (shape and monotonicity), spreads non-monotonicity up through the strata,
// and splits the relations into partitions that no rule or invariant joins.
//
// The application snapshot runs analyze_program at every load; composition verification runs
// it again on the program it loads. Pure, never fails, same program gives the same report.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/analysis/records.hpp"
#include "cli/analysis/rule_analysis.hpp"
#include "cli/lang/ir.hpp"

namespace tesmar::cli::analysis {

using ComponentMap = std::map<std::string, std::uint64_t>;

// Components numbered in the order the second walk over the finish order finds them; edge ends
// that no listed node reaches get no number. Both walks use explicit stacks.
ComponentMap strongly_connected_components(const std::vector<std::string>& nodes,
                                           const std::vector<std::pair<std::string, std::string>>& edges);

// Saturating longest chain of dependencies on other components below `component`. A component
// met again while it is being computed counts as 0 (only possible through a negated cycle).
struct ComponentDependency {
  std::uint64_t component = 0;
  bool negated = false;
};
using ComponentEdges = std::map<std::uint64_t, std::vector<ComponentDependency>>;
std::uint64_t assign_component_stratum(std::uint64_t component, const ComponentEdges& edges,
                                       std::map<std::uint64_t, std::uint64_t>& memo, std::set<std::uint64_t>& visiting);

// Adds the relations that the clauses refer to (atoms, negated atoms, aggregate sources).
void extend_relations_from_clauses(std::set<std::string>& out, const std::vector<lang::ir::Clause>& clauses);
using RelationGraph = std::map<std::string, std::set<std::string>>;
void connect_relations(RelationGraph& graph, const std::vector<std::string>& names);

// The partitions of the relations joined by rules and invariants (filled into the report).
std::vector<NamespaceReductPartition> namespace_reduct_partitions(const lang::ir::Program& program,
                                                                  const std::vector<RuleShapeRecord>& rule_shapes,
                                                                  const RelationStrata& relation_strata);

std::string partition_id(std::size_t position);

OntologyAnalysisReport analyze_program(const lang::ir::Program& program);

}  // namespace tesmar::cli::analysis
