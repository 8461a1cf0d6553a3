// Plain records that report the outcome of a replay, a verification, one verified fixture, the
// rule-shape lint of a program and a lineage fork. They travel in command answers, in the session
// status and in the Studio read model; the command line prints them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/replay/replay_records.hpp"

namespace tesmar::shell::inspection {

// Rule-shape lint counts of a rule program.
struct RuleShapeLintSummary {
  std::uint64_t total_rules = 0;
  std::uint64_t guarded_count = 0;
  std::uint64_t frontier_guarded_count = 0;
  std::uint64_t acyclic_count = 0;
  std::uint64_t star_join_friendly_count = 0;
  std::uint64_t unconstrained_count = 0;
  std::vector<std::string> unconstrained_rules;
  friend bool operator==(const RuleShapeLintSummary&, const RuleShapeLintSummary&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const RuleShapeLintSummary& r);
[[nodiscard]] std::expected<RuleShapeLintSummary, core::json::Error> rule_shape_lint_summary_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<RuleShapeLintSummary, core::json::Error> rule_shape_lint_summary_from_json(
    std::string_view text);

// The outcome of one checkpointed replay of a lineage.
using replay::ReplaySummary;
void write_json(core::json::Writer& w, const ReplaySummary& r);
[[nodiscard]] std::expected<ReplaySummary, core::json::Error> replay_summary_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<ReplaySummary, core::json::Error> replay_summary_from_json(std::string_view text);

// One verified fixture.
struct FixtureSummary {
  std::string fixture;
  bool passed = false;
  std::uint64_t observation_count = 0;
  std::uint64_t atom_count = 0;
  std::uint64_t fact_count = 0;
  std::uint64_t intent_count = 0;
  std::uint64_t contradiction_count = 0;
  std::uint64_t invariant_violation_count = 0;
  bool golden_expected = false;
  bool golden_matched = false;
  bool deterministic = false;
  std::string world_digest;
  friend bool operator==(const FixtureSummary&, const FixtureSummary&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const FixtureSummary& r);
[[nodiscard]] std::expected<FixtureSummary, core::json::Error> fixture_summary_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<FixtureSummary, core::json::Error> fixture_summary_from_json(std::string_view text);

// The outcome of verifying an app's fixtures.
struct VerifySummary {
  bool passed = false;
  std::uint64_t fixture_count = 0;
  std::uint64_t failed_fixture_count = 0;
  std::string evaluator_digest;
  std::optional<std::string> prompt_bundle_digest;
  bool llm_complete_active = false;
  std::uint64_t observation_count = 0;
  std::uint64_t atom_count = 0;
  std::uint64_t fact_count = 0;
  std::uint64_t intent_count = 0;
  std::uint64_t contradiction_count = 0;
  std::uint64_t invariant_violation_count = 0;
  std::uint64_t duration_ms = 0;
  std::string bundle_path;
  std::uint64_t shadow_conforming_fixture_count = 0;
  RuleShapeLintSummary rule_shape_summary;
  std::vector<FixtureSummary> fixtures;
  friend bool operator==(const VerifySummary&, const VerifySummary&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const VerifySummary& r);
[[nodiscard]] std::expected<VerifySummary, core::json::Error> verify_summary_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<VerifySummary, core::json::Error> verify_summary_from_json(std::string_view text);

// One lineage fork.
struct LineageForkSummary {
  std::string parent_lineage_id;
  std::string lineage_id;
  std::uint64_t fork_head_observation_id = 0;
  friend bool operator==(const LineageForkSummary&, const LineageForkSummary&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const LineageForkSummary& r);
[[nodiscard]] std::expected<LineageForkSummary, core::json::Error> lineage_fork_summary_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<LineageForkSummary, core::json::Error> lineage_fork_summary_from_json(
    std::string_view text);

}  // namespace tesmar::shell::inspection
