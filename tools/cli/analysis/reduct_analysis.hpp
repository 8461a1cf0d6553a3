// The namespace reduct report: the relations and rule counts of each namespace of a rule
// program, the dependencies that cross from one namespace into another, and the pairs of
// namespaces that no chain of such dependencies or shared invariants joins. The app load keeps
// it beside the program analysis; the Studio read model carries it under `reduct_report`.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/lang/ir.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::reduct_analysis {

namespace json = core::json;

struct NamespacePartition {
  std::string namespace_name;  // JSON key "namespace"
  std::vector<std::string> relations;
  std::uint64_t rule_count = 0;
  friend bool operator==(const NamespacePartition&, const NamespacePartition&) = default;
};

struct CrossNamespaceEdge {
  std::string from_namespace;
  std::string to_namespace;
  std::string from_relation;
  std::string to_relation;
  friend auto operator<=>(const CrossNamespaceEdge&, const CrossNamespaceEdge&) = default;
};

struct NamespaceReductReport {
  std::vector<NamespacePartition> namespaces;
  std::vector<std::pair<std::string, std::string>> disjoint_pairs;
  std::vector<CrossNamespaceEdge> cross_namespace_edges;
  friend bool operator==(const NamespaceReductReport&, const NamespaceReductReport&) = default;
};

// Relations the clauses refer to: atoms, negated atoms and aggregate sources; ascending.
std::set<std::string> referenced_relations(const std::vector<lang::ir::Clause>& clauses);

NamespaceReductReport analyze_reducts(const lang::ir::Program& program);

void write_json(json::Writer& w, const NamespacePartition& partition);
void write_json(json::Writer& w, const CrossNamespaceEdge& edge);
void write_json(json::Writer& w, const NamespaceReductReport& report);
std::string to_json(const NamespaceReductReport& report, json::Layout layout = json::Layout::Compact);

// Each record reads from an object (every key required, unknown keys ignored) or from an array
// of its field values in field order.
std::expected<NamespacePartition, json::Error> partition_from_json_value(const json::Value& value);
std::expected<CrossNamespaceEdge, json::Error> edge_from_json_value(const json::Value& value);
std::expected<NamespaceReductReport, json::Error> report_from_json_value(const json::Value& value);
std::expected<NamespaceReductReport, json::Error> report_from_json(std::string_view text);

}  // namespace tesmar::cli::reduct_analysis
