#include "shell/inspection/summaries.hpp"

#include "shell/inspection/json_fields.hpp"

namespace tesmar::shell::inspection {

void write_json(core::json::Writer& w, const RuleShapeLintSummary& r) {
  w.begin_object();
  write_u64(w, "total_rules", r.total_rules);
  write_u64(w, "guarded_count", r.guarded_count);
  write_u64(w, "frontier_guarded_count", r.frontier_guarded_count);
  write_u64(w, "acyclic_count", r.acyclic_count);
  write_u64(w, "star_join_friendly_count", r.star_join_friendly_count);
  write_u64(w, "unconstrained_count", r.unconstrained_count);
  write_strings(w, "unconstrained_rules", r.unconstrained_rules);
  w.end_object();
}

std::string RuleShapeLintSummary::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value RuleShapeLintSummary::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<RuleShapeLintSummary, core::json::Error> rule_shape_lint_summary_from_json_value(
    const core::json::Value& v) {
  auto rd = INSPECTION_TRY(core::json::RecordReader::open(v, "struct RuleShapeLintSummary"));
  RuleShapeLintSummary r;
  r.total_rules = INSPECTION_TRY(rd.u64("total_rules"));
  r.guarded_count = INSPECTION_TRY(rd.u64("guarded_count"));
  r.frontier_guarded_count = INSPECTION_TRY(rd.u64("frontier_guarded_count"));
  r.acyclic_count = INSPECTION_TRY(rd.u64("acyclic_count"));
  r.star_join_friendly_count = INSPECTION_TRY(rd.u64("star_join_friendly_count"));
  r.unconstrained_count = INSPECTION_TRY(rd.u64("unconstrained_count"));
  r.unconstrained_rules = INSPECTION_TRY(read_strings(rd, "unconstrained_rules"));
  return r;
}

std::expected<RuleShapeLintSummary, core::json::Error> rule_shape_lint_summary_from_json(std::string_view text) {
  auto v = INSPECTION_TRY(core::json::parse(text));
  return rule_shape_lint_summary_from_json_value(v);
}

void write_json(core::json::Writer& w, const ReplaySummary& r) { r.write_json(w); }

std::expected<ReplaySummary, core::json::Error> replay_summary_from_json_value(const core::json::Value& v) {
  return ReplaySummary::from_json_value(v);
}

std::expected<ReplaySummary, core::json::Error> replay_summary_from_json(std::string_view text) {
  auto v = INSPECTION_TRY(core::json::parse(text));
  return replay_summary_from_json_value(v);
}

void write_json(core::json::Writer& w, const FixtureSummary& r) {
  w.begin_object();
  w.member("fixture", r.fixture);
  write_bool(w, "passed", r.passed);
  write_u64(w, "observation_count", r.observation_count);
  write_u64(w, "atom_count", r.atom_count);
  write_u64(w, "fact_count", r.fact_count);
  write_u64(w, "intent_count", r.intent_count);
  write_u64(w, "contradiction_count", r.contradiction_count);
  write_u64(w, "invariant_violation_count", r.invariant_violation_count);
  write_bool(w, "golden_expected", r.golden_expected);
  write_bool(w, "golden_matched", r.golden_matched);
  write_bool(w, "deterministic", r.deterministic);
  w.member("world_digest", r.world_digest);
  w.end_object();
}

std::string FixtureSummary::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value FixtureSummary::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<FixtureSummary, core::json::Error> fixture_summary_from_json_value(const core::json::Value& v) {
  auto rd = INSPECTION_TRY(core::json::RecordReader::open(v, "struct FixtureSummary"));
  FixtureSummary r;
  r.fixture = INSPECTION_TRY(rd.string("fixture"));
  r.passed = INSPECTION_TRY(rd.boolean("passed"));
  r.observation_count = INSPECTION_TRY(rd.u64("observation_count"));
  r.atom_count = INSPECTION_TRY(rd.u64("atom_count"));
  r.fact_count = INSPECTION_TRY(rd.u64("fact_count"));
  r.intent_count = INSPECTION_TRY(rd.u64("intent_count"));
  r.contradiction_count = INSPECTION_TRY(rd.u64("contradiction_count"));
  r.invariant_violation_count = INSPECTION_TRY(rd.u64("invariant_violation_count"));
  r.golden_expected = INSPECTION_TRY(rd.boolean("golden_expected"));
  r.golden_matched = INSPECTION_TRY(rd.boolean("golden_matched"));
  r.deterministic = INSPECTION_TRY(rd.boolean("deterministic"));
  r.world_digest = INSPECTION_TRY(rd.string("world_digest"));
  return r;
}

std::expected<FixtureSummary, core::json::Error> fixture_summary_from_json(std::string_view text) {
  auto v = INSPECTION_TRY(core::json::parse(text));
  return fixture_summary_from_json_value(v);
}

void write_json(core::json::Writer& w, const VerifySummary& r) {
  w.begin_object();
  write_bool(w, "passed", r.passed);
  write_u64(w, "fixture_count", r.fixture_count);
  write_u64(w, "failed_fixture_count", r.failed_fixture_count);
  w.member("evaluator_digest", r.evaluator_digest);
  write_present(w, "prompt_bundle_digest", r.prompt_bundle_digest);
  write_bool(w, "llm_complete_active", r.llm_complete_active);
  write_u64(w, "observation_count", r.observation_count);
  write_u64(w, "atom_count", r.atom_count);
  write_u64(w, "fact_count", r.fact_count);
  write_u64(w, "intent_count", r.intent_count);
  write_u64(w, "contradiction_count", r.contradiction_count);
  write_u64(w, "invariant_violation_count", r.invariant_violation_count);
  write_u64(w, "duration_ms", r.duration_ms);
  w.member("bundle_path", r.bundle_path);
  write_u64(w, "shadow_conforming_fixture_count", r.shadow_conforming_fixture_count);
  w.key("rule_shape_summary");
  write_json(w, r.rule_shape_summary);
  w.key("fixtures");
  w.begin_array();
  for (const auto& e : r.fixtures) write_json(w, e);
  w.end_array();
  w.end_object();
}

std::string VerifySummary::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value VerifySummary::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<VerifySummary, core::json::Error> verify_summary_from_json_value(const core::json::Value& v) {
  auto rd = INSPECTION_TRY(core::json::RecordReader::open(v, "struct VerifySummary"));
  VerifySummary r;
  r.passed = INSPECTION_TRY(rd.boolean("passed"));
  r.fixture_count = INSPECTION_TRY(rd.u64("fixture_count"));
  r.failed_fixture_count = INSPECTION_TRY(rd.u64("failed_fixture_count"));
  r.evaluator_digest = INSPECTION_TRY(rd.string("evaluator_digest"));
  r.prompt_bundle_digest = INSPECTION_TRY(rd.optional_string("prompt_bundle_digest"));
  r.llm_complete_active = INSPECTION_TRY(rd.boolean("llm_complete_active"));
  r.observation_count = INSPECTION_TRY(rd.u64("observation_count"));
  r.atom_count = INSPECTION_TRY(rd.u64("atom_count"));
  r.fact_count = INSPECTION_TRY(rd.u64("fact_count"));
  r.intent_count = INSPECTION_TRY(rd.u64("intent_count"));
  r.contradiction_count = INSPECTION_TRY(rd.u64("contradiction_count"));
  r.invariant_violation_count = INSPECTION_TRY(rd.u64("invariant_violation_count"));
  r.duration_ms = INSPECTION_TRY(rd.u64("duration_ms"));
  r.bundle_path = INSPECTION_TRY(rd.string("bundle_path"));
  r.shadow_conforming_fixture_count = INSPECTION_TRY(rd.u64("shadow_conforming_fixture_count"));
  r.rule_shape_summary =
      INSPECTION_TRY(rule_shape_lint_summary_from_json_value(*INSPECTION_TRY(rd.required("rule_shape_summary"))));
  r.fixtures = INSPECTION_TRY(read_list<FixtureSummary>(rd, "fixtures", fixture_summary_from_json_value));
  return r;
}

std::expected<VerifySummary, core::json::Error> verify_summary_from_json(std::string_view text) {
  auto v = INSPECTION_TRY(core::json::parse(text));
  return verify_summary_from_json_value(v);
}

void write_json(core::json::Writer& w, const LineageForkSummary& r) {
  w.begin_object();
  w.member("parent_lineage_id", r.parent_lineage_id);
  w.member("lineage_id", r.lineage_id);
  write_u64(w, "fork_head_observation_id", r.fork_head_observation_id);
  w.end_object();
}

std::string LineageForkSummary::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value LineageForkSummary::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<LineageForkSummary, core::json::Error> lineage_fork_summary_from_json_value(const core::json::Value& v) {
  auto rd = INSPECTION_TRY(core::json::RecordReader::open(v, "struct LineageForkSummary"));
  LineageForkSummary r;
  r.parent_lineage_id = INSPECTION_TRY(rd.string("parent_lineage_id"));
  r.lineage_id = INSPECTION_TRY(rd.string("lineage_id"));
  r.fork_head_observation_id = INSPECTION_TRY(rd.u64("fork_head_observation_id"));
  return r;
}

std::expected<LineageForkSummary, core::json::Error> lineage_fork_summary_from_json(std::string_view text) {
  auto v = INSPECTION_TRY(core::json::parse(text));
  return lineage_fork_summary_from_json_value(v);
}

}  // namespace tesmar::shell::inspection
