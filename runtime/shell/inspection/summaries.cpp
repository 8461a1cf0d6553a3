#include "shell/inspection/summaries.hpp"

#include "core/error/try.hpp"
#include "core/json/codec.hpp"

namespace tesmar::shell::inspection {

namespace json = core::json;

constexpr auto json_record(const RuleShapeLintSummary*) {
  using R = RuleShapeLintSummary;
  return json::record<R>("struct RuleShapeLintSummary", json::field("total_rules", &R::total_rules),
                         json::field("guarded_count", &R::guarded_count),
                         json::field("frontier_guarded_count", &R::frontier_guarded_count),
                         json::field("acyclic_count", &R::acyclic_count),
                         json::field("star_join_friendly_count", &R::star_join_friendly_count),
                         json::field("unconstrained_count", &R::unconstrained_count),
                         json::field("unconstrained_rules", &R::unconstrained_rules));
}

constexpr auto json_record(const FixtureSummary*) {
  using R = FixtureSummary;
  return json::record<R>(
      "struct FixtureSummary", json::field("fixture", &R::fixture), json::field("passed", &R::passed),
      json::field("observation_count", &R::observation_count), json::field("atom_count", &R::atom_count),
      json::field("fact_count", &R::fact_count), json::field("intent_count", &R::intent_count),
      json::field("contradiction_count", &R::contradiction_count),
      json::field("invariant_violation_count", &R::invariant_violation_count),
      json::field("golden_expected", &R::golden_expected), json::field("golden_matched", &R::golden_matched),
      json::field("deterministic", &R::deterministic), json::field("world_digest", &R::world_digest));
}

// The prompt bundle digest is left out when absent.
constexpr auto json_record(const VerifySummary*) {
  using R = VerifySummary;
  return json::record<R>(
      "struct VerifySummary", json::field("passed", &R::passed), json::field("fixture_count", &R::fixture_count),
      json::field("failed_fixture_count", &R::failed_fixture_count),
      json::field("evaluator_digest", &R::evaluator_digest),
      json::field("prompt_bundle_digest", &R::prompt_bundle_digest),
      json::field("llm_complete_active", &R::llm_complete_active),
      json::field("observation_count", &R::observation_count), json::field("atom_count", &R::atom_count),
      json::field("fact_count", &R::fact_count), json::field("intent_count", &R::intent_count),
      json::field("contradiction_count", &R::contradiction_count),
      json::field("invariant_violation_count", &R::invariant_violation_count),
      json::field("duration_ms", &R::duration_ms), json::field("bundle_path", &R::bundle_path),
      json::field("shadow_conforming_fixture_count", &R::shadow_conforming_fixture_count),
      json::field("rule_shape_summary", &R::rule_shape_summary), json::field("fixtures", &R::fixtures));
}

constexpr auto json_record(const LineageForkSummary*) {
  using R = LineageForkSummary;
  return json::record<R>("struct LineageForkSummary", json::field("parent_lineage_id", &R::parent_lineage_id),
                         json::field("lineage_id", &R::lineage_id),
                         json::field("fork_head_observation_id", &R::fork_head_observation_id));
}

void write_json(json::Writer& w, const RuleShapeLintSummary& r) { json::write(w, r); }
std::string RuleShapeLintSummary::to_json(json::Layout layout) const { return json::to_text(*this, layout); }
json::Value RuleShapeLintSummary::to_json_value() const { return json::to_value(*this); }
std::expected<RuleShapeLintSummary, json::Error> rule_shape_lint_summary_from_json_value(const json::Value& v) {
  return json::read<RuleShapeLintSummary>(v);
}
std::expected<RuleShapeLintSummary, json::Error> rule_shape_lint_summary_from_json(std::string_view text) {
  return json::read_text<RuleShapeLintSummary>(text);
}

void write_json(json::Writer& w, const ReplaySummary& r) { r.write_json(w); }
std::expected<ReplaySummary, json::Error> replay_summary_from_json_value(const json::Value& v) {
  return ReplaySummary::from_json_value(v);
}
std::expected<ReplaySummary, json::Error> replay_summary_from_json(std::string_view text) {
  auto v = TESMAR_TRY(json::parse(text));
  return replay_summary_from_json_value(v);
}

void write_json(json::Writer& w, const FixtureSummary& r) { json::write(w, r); }
std::string FixtureSummary::to_json(json::Layout layout) const { return json::to_text(*this, layout); }
json::Value FixtureSummary::to_json_value() const { return json::to_value(*this); }
std::expected<FixtureSummary, json::Error> fixture_summary_from_json_value(const json::Value& v) {
  return json::read<FixtureSummary>(v);
}
std::expected<FixtureSummary, json::Error> fixture_summary_from_json(std::string_view text) {
  return json::read_text<FixtureSummary>(text);
}

void write_json(json::Writer& w, const VerifySummary& r) { json::write(w, r); }
std::string VerifySummary::to_json(json::Layout layout) const { return json::to_text(*this, layout); }
json::Value VerifySummary::to_json_value() const { return json::to_value(*this); }
std::expected<VerifySummary, json::Error> verify_summary_from_json_value(const json::Value& v) {
  return json::read<VerifySummary>(v);
}
std::expected<VerifySummary, json::Error> verify_summary_from_json(std::string_view text) {
  return json::read_text<VerifySummary>(text);
}

void write_json(json::Writer& w, const LineageForkSummary& r) { json::write(w, r); }
std::string LineageForkSummary::to_json(json::Layout layout) const { return json::to_text(*this, layout); }
json::Value LineageForkSummary::to_json_value() const { return json::to_value(*this); }
std::expected<LineageForkSummary, json::Error> lineage_fork_summary_from_json_value(const json::Value& v) {
  return json::read<LineageForkSummary>(v);
}
std::expected<LineageForkSummary, json::Error> lineage_fork_summary_from_json(std::string_view text) {
  return json::read_text<LineageForkSummary>(text);
}

}  // namespace tesmar::shell::inspection
