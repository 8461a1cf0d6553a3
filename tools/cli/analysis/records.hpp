// The records of the program analysis: one per rule (shape and monotonicity), one per aggregate
// source, one per stratum component, one per namespace partition, and the two summaries.
//
// The application snapshot holds them in an OntologyAnalysisReport; the Studio read model, the
// composition report and the storage reports embed their JSON forms. Each record has one
// writer (keys in declaration order, optional keys and empty optional lists left out) and one
// strict reader (required keys, no repeated key, known enumeration texts only).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::analysis {

namespace json = core::json;

enum class MonotonicityLabel { Monotonic, NonMonotonic };
enum class RuleShapeLabel { Guarded, FrontierGuarded, Acyclic, StarJoinFriendly, Unconstrained };
enum class RuleMutation { Assert, Retract };

std::string_view label_text(MonotonicityLabel label);
std::string_view label_text(RuleShapeLabel label);
std::string_view mutation_text(RuleMutation mutation);

struct MutationRuleReason {
  friend bool operator==(const MutationRuleReason&, const MutationRuleReason&) = default;
};
struct NegatedRelationReason {
  std::string relation;
  friend bool operator==(const NegatedRelationReason&, const NegatedRelationReason&) = default;
};
struct NegatedAtomReason {
  friend bool operator==(const NegatedAtomReason&, const NegatedAtomReason&) = default;
};
struct AggregateSubqueryReason {
  std::string relation;
  friend bool operator==(const AggregateSubqueryReason&, const AggregateSubqueryReason&) = default;
};
struct UngroundedComparisonReason {
  std::string variable;
  friend bool operator==(const UngroundedComparisonReason&, const UngroundedComparisonReason&) = default;
};
struct UngroundedHelperCallReason {
  std::string helper;
  std::string variable;
  friend bool operator==(const UngroundedHelperCallReason&, const UngroundedHelperCallReason&) = default;
};
// Alternatives in the order of their `kind` texts: mutation_rule, negated_relation, negated_atom,
// aggregate_subquery, ungrounded_comparison, ungrounded_helper_call.
using NonMonotonicityReason =
    std::variant<MutationRuleReason, NegatedRelationReason, NegatedAtomReason, AggregateSubqueryReason,
                 UngroundedComparisonReason, UngroundedHelperCallReason>;

struct AggregateShapeRecord {
  std::string source_relation;
  std::vector<RuleShapeLabel> labels;
  std::vector<std::vector<std::string>> positive_body_hyperedges;
  friend bool operator==(const AggregateShapeRecord&, const AggregateShapeRecord&) = default;
};

struct RuleShapeRecord {
  std::string rule_id;
  std::string head_relation;
  std::optional<RuleMutation> mutation;
  std::uint64_t stratum = 0;
  MonotonicityLabel monotonicity = MonotonicityLabel::Monotonic;
  std::vector<NonMonotonicityReason> non_monotonicity_reasons;
  std::vector<RuleShapeLabel> labels;
  std::vector<std::vector<std::string>> positive_body_hyperedges;
  std::optional<std::string> guard_atom;
  std::optional<std::string> pivot_variable;
  std::vector<AggregateShapeRecord> aggregate_shapes;
  friend bool operator==(const RuleShapeRecord&, const RuleShapeRecord&) = default;
};

struct RuleShapeSummary {
  std::uint64_t total_rules = 0;
  std::uint64_t guarded_count = 0;
  std::uint64_t frontier_guarded_count = 0;
  std::uint64_t acyclic_count = 0;
  std::uint64_t star_join_friendly_count = 0;
  std::uint64_t unconstrained_count = 0;
  std::vector<std::string> unconstrained_rules;
  friend bool operator==(const RuleShapeSummary&, const RuleShapeSummary&) = default;
};

struct StratumMonotonicityRecord {
  std::uint64_t stratum = 0;
  std::vector<std::string> relations;
  std::vector<std::string> lower_dependencies;
  std::vector<std::string> rule_ids;
  MonotonicityLabel monotonicity = MonotonicityLabel::Monotonic;
  friend bool operator==(const StratumMonotonicityRecord&, const StratumMonotonicityRecord&) = default;
};

struct MonotonicitySummary {
  std::uint64_t monotonic_rules = 0;
  std::uint64_t non_monotonic_rules = 0;
  std::vector<std::uint64_t> monotonic_strata;
  std::vector<std::uint64_t> non_monotonic_strata;
  friend bool operator==(const MonotonicitySummary&, const MonotonicitySummary&) = default;
};

struct NamespaceReductPartition {
  std::string partition_id;
  std::optional<std::string> namespace_label;
  std::vector<std::string> namespaces;
  std::vector<std::string> relations;
  std::vector<std::uint64_t> strata;
  MonotonicityLabel monotonicity = MonotonicityLabel::Monotonic;
  bool monotonic = false;
  std::vector<std::string> disjoint_from;
  std::vector<std::string> rule_ids;
  std::vector<std::string> invariants;
  friend bool operator==(const NamespaceReductPartition&, const NamespaceReductPartition&) = default;
};

// The program analysis of one rule program; built by analyze_program, never written whole.
struct OntologyAnalysisReport {
  std::vector<RuleShapeRecord> rule_shapes;
  RuleShapeSummary rule_shape_summary;
  MonotonicitySummary monotonicity_summary;
  std::vector<StratumMonotonicityRecord> strata;
  std::vector<NamespaceReductPartition> namespace_reduct_partitions;
  friend bool operator==(const OntologyAnalysisReport&, const OntologyAnalysisReport&) = default;
};

void write_json(json::Writer& w, const NonMonotonicityReason& reason);
void write_json(json::Writer& w, const AggregateShapeRecord& record);
void write_json(json::Writer& w, const RuleShapeRecord& record);
void write_json(json::Writer& w, const RuleShapeSummary& summary);
void write_json(json::Writer& w, const StratumMonotonicityRecord& record);
void write_json(json::Writer& w, const MonotonicitySummary& summary);
void write_json(json::Writer& w, const NamespaceReductPartition& partition);

// Text in declaration order (compact or pretty) of any record above.
template <typename R>
std::string to_json(const R& record, json::Layout layout = json::Layout::Compact) {
  json::Writer w(layout);
  write_json(w, record);
  return w.take_text();
}

std::expected<MonotonicityLabel, json::Error> monotonicity_label_from_json_value(const json::Value& value);
std::expected<RuleShapeLabel, json::Error> rule_shape_label_from_json_value(const json::Value& value);
std::expected<NonMonotonicityReason, json::Error> reason_from_json_value(const json::Value& value);
std::expected<AggregateShapeRecord, json::Error> aggregate_shape_from_json_value(const json::Value& value);
std::expected<RuleShapeRecord, json::Error> rule_shape_from_json_value(const json::Value& value);
std::expected<RuleShapeSummary, json::Error> rule_shape_summary_from_json_value(const json::Value& value);
std::expected<StratumMonotonicityRecord, json::Error> stratum_from_json_value(const json::Value& value);
std::expected<MonotonicitySummary, json::Error> monotonicity_summary_from_json_value(const json::Value& value);
std::expected<NamespaceReductPartition, json::Error> partition_from_json_value(const json::Value& value);

// Strict text readers (a key given twice is refused) for every record, by the record's type.
template <typename R>
std::expected<R, json::Error> from_json(std::string_view text);
template <>
std::expected<NonMonotonicityReason, json::Error> from_json<NonMonotonicityReason>(std::string_view text);
template <>
std::expected<AggregateShapeRecord, json::Error> from_json<AggregateShapeRecord>(std::string_view text);
template <>
std::expected<RuleShapeRecord, json::Error> from_json<RuleShapeRecord>(std::string_view text);
template <>
std::expected<RuleShapeSummary, json::Error> from_json<RuleShapeSummary>(std::string_view text);
template <>
std::expected<StratumMonotonicityRecord, json::Error> from_json<StratumMonotonicityRecord>(std::string_view text);
template <>
std::expected<MonotonicitySummary, json::Error> from_json<MonotonicitySummary>(std::string_view text);
template <>
std::expected<NamespaceReductPartition, json::Error> from_json<NamespaceReductPartition>(std::string_view text);

}  // namespace tesmar::cli::analysis
