// The rule-shape classifier: one join shape per rule ("star_query", "guarded",
// "frontier_guarded", "acyclic_conjunctive", "unconstrained") from how the positive atoms of its
// body share variables. The app load hands the shapes to the evaluator's compile step (which
// plans star-query and guarded bodies) and refuses unconstrained rules in strict mode; the
// Studio read model carries the whole report. Separate from the analysis labels of
// rule_analysis.hpp, which use other definitions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/lang/diagnostics.hpp"
#include "cli/lang/ir.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::rule_shape {

namespace json = core::json;

struct JoinAtom {
  std::vector<std::string> variables;  // first appearance order
  std::set<std::string> set;
};

enum class RuleShape : std::uint8_t { StarQuery, Guarded, FrontierGuarded, AcyclicConjunctive, Unconstrained };

std::string_view shape_text(RuleShape shape);

struct RuleShapeClassification {
  std::uint64_t rule_index = 0;
  std::string head_relation;
  RuleShape shape = RuleShape::StarQuery;
  std::optional<std::string> guard_variable;
  lang::diagnostics::SourceSpan span;
  friend bool operator==(const RuleShapeClassification&, const RuleShapeClassification&) = default;
};

struct ShapeSummary {
  std::uint64_t total_rules = 0;
  std::uint64_t star_query_count = 0;
  std::uint64_t guarded_count = 0;
  std::uint64_t frontier_guarded_count = 0;
  std::uint64_t acyclic_conjunctive_count = 0;
  std::uint64_t unconstrained_count = 0;
  friend bool operator==(const ShapeSummary&, const ShapeSummary&) = default;
};

struct ProgramShapeReport {
  std::vector<RuleShapeClassification> classifications;
  ShapeSummary summary;
  friend bool operator==(const ProgramShapeReport&, const ProgramShapeReport&) = default;
};

JoinAtom join_atom_from_terms(const std::vector<lang::ir::Term>& terms);
// True when a cycle is reachable from `node` in the sharing graph. Iterative.
bool has_cycle(std::size_t node, std::optional<std::size_t> parent,
               const std::vector<std::vector<std::size_t>>& adjacency, std::set<std::size_t>& visited);
RuleShapeClassification classify_rule(const lang::ir::Rule& rule, std::uint64_t index);
ProgramShapeReport classify_program(const lang::ir::Program& program);

// The shapes in program order, as the evaluator's compile step takes them.
std::vector<RuleShape> rule_shapes(const ProgramShapeReport& report);

void write_json(json::Writer& w, const RuleShapeClassification& record);
void write_json(json::Writer& w, const ShapeSummary& summary);
void write_json(json::Writer& w, const ProgramShapeReport& report);
std::string to_json(const ProgramShapeReport& report, json::Layout layout = json::Layout::Compact);

std::expected<RuleShapeClassification, json::Error> classification_from_json_value(const json::Value& value);
std::expected<ShapeSummary, json::Error> summary_from_json_value(const json::Value& value);
std::expected<ProgramShapeReport, json::Error> report_from_json_value(const json::Value& value);
std::expected<ProgramShapeReport, json::Error> report_from_json(std::string_view text);

}  // namespace tesmar::cli::rule_shape
