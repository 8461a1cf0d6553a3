#include "cli/studio_snapshot/live_snapshot.hpp"

#include "core/error/try.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::studio_snapshot {
namespace {

namespace json = core::json;
using json::Value;
template <typename T>
using Read = std::expected<T, json::Error>;

void write_values(json::Writer& w, std::string_view key, const std::vector<Value>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) w.value(item);
  w.end_array();
}

void write_lineage_replay(json::Writer& w, const StudioLineageReplay& r) {
  w.begin_object();
  w.member("lineage", r.lineage);
  write_values(w, "observations", r.observations);
  w.member("replay", r.replay);
  w.end_object();
}

void write_fixture_replay(json::Writer& w, const StudioFixtureReplay& r) {
  w.begin_object();
  w.member("name", r.name);
  w.member("path", r.path);
  write_values(w, "observations", r.observations);
  w.member("replay", r.replay);
  w.end_object();
}

// An embedded record of another owner: an object, kept as it is.
Read<Value> object_member(const json::RecordReader& r, std::string_view key, std::string_view record) {
  const Value* v = TESMAR_TRY(r.required(key));
  if (!v->is_object()) return std::unexpected(json::invalid_type(*v, record));
  return *v;
}

Read<std::vector<Value>> value_list(const Value& v, std::string_view record) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<Value> out;
  for (const auto& item : v.as_array()) {
    if (!item.is_object()) return std::unexpected(json::invalid_type(item, record));
    out.push_back(item);
  }
  return out;
}

Read<std::vector<Value>> required_list(const json::RecordReader& r, std::string_view key, std::string_view record) {
  const Value* v = TESMAR_TRY(r.required(key));
  return value_list(*v, record);
}

Read<std::vector<std::string>> string_list(const Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) out.push_back(TESMAR_TRY(json::read_string(item)));
  return out;
}

Read<std::vector<std::string>> strings_member(const json::RecordReader& r, std::string_view key, bool may_be_missing) {
  const Value* v = r.find(key);
  if (v == nullptr) {
    if (may_be_missing) return std::vector<std::string>{};
    return std::unexpected(json::missing_field(key));
  }
  return string_list(*v);
}

Read<StudioLineageReplay> read_lineage_replay(const Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct StudioLineageReplay"));
  StudioLineageReplay out;
  out.lineage = TESMAR_TRY(object_member(r, "lineage", "struct LineageRecord"));
  out.observations = TESMAR_TRY(required_list(r, "observations", "struct StoredObservation"));
  out.replay = TESMAR_TRY(object_member(r, "replay", "struct EvaluatorReplayResult"));
  return out;
}

Read<StudioFixtureReplay> read_fixture_replay(const Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct StudioFixtureReplay"));
  StudioFixtureReplay out;
  out.name = TESMAR_TRY(r.string("name"));
  out.path = TESMAR_TRY(r.string("path"));
  out.observations = TESMAR_TRY(required_list(r, "observations", "struct Observation"));
  out.replay = TESMAR_TRY(object_member(r, "replay", "struct EvaluatorReplayResult"));
  return out;
}

Read<StagedCandidate> read_candidate(const Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct StagedCandidate"));
  StagedCandidate out;
  out.fact_id = TESMAR_TRY(r.string("fact_id"));
  out.relation = TESMAR_TRY(r.string("relation"));
  out.value = *TESMAR_TRY(r.required("value"));
  out.acceptance_rules = TESMAR_TRY(strings_member(r, "acceptance_rules", false));
  out.missing_predicates = TESMAR_TRY(strings_member(r, "missing_predicates", true));
  return out;
}

Read<StagedProposal> read_proposal(const Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct StagedProposal"));
  StagedProposal out;
  out.fact_id = TESMAR_TRY(r.string("fact_id"));
  out.relation = TESMAR_TRY(r.string("relation"));
  out.value = *TESMAR_TRY(r.required("value"));
  out.decision_relations = TESMAR_TRY(strings_member(r, "decision_relations", false));
  out.blocking_invariants = TESMAR_TRY(strings_member(r, "blocking_invariants", true));
  return out;
}

Read<EffectProvenanceEntry> read_provenance(const Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct EffectProvenanceEntry"));
  EffectProvenanceEntry out;
  out.request_id = TESMAR_TRY(r.string("request_id"));
  const std::uint64_t attempt = TESMAR_TRY(r.u64("attempt_no"));
  if (attempt > UINT32_MAX) return std::unexpected(json::invalid_value(*r.find("attempt_no"), "u32"));
  out.attempt_no = static_cast<std::uint32_t>(attempt);
  out.provenance = TESMAR_TRY(r.string("provenance"));
  return out;
}

// A list of own records that may be missing (an empty list) but not null.
template <typename T, typename F>
Read<std::vector<T>> optional_records(const json::RecordReader& r, std::string_view key, F read) {
  std::vector<T> out;
  const Value* v = r.find(key);
  if (v == nullptr) return out;
  if (!v->is_array()) return std::unexpected(json::invalid_type(*v, "a sequence"));
  for (const auto& item : v->as_array()) out.push_back(TESMAR_TRY(read(item)));
  return out;
}

// An optional member: missing or null is absent.
const Value* present(const json::RecordReader& r, std::string_view key) {
  const Value* v = r.find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

}  // namespace

void StudioLiveSnapshot::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("app_dir", app_dir);
  w.member("app_id", app_id);
  w.member("app_version", app_version);
  core::json::write_present(w, "display_name", display_name);
  core::json::write_present(w, "accent_color", accent_color);
  w.member("manifest_path", manifest_path);
  w.member("lineage", lineage);
  w.member("evaluator_digest", evaluator_digest);
  core::json::write_present(w, "package_digest", package_digest);
  core::json::write_present(w, "prompt_bundle_digest", prompt_bundle_digest);
  w.key("llm_complete_active");
  w.boolean(llm_complete_active);
  if (status) {
    w.key("status");
    shell::inspection::write_json(w, *status);
  }
  w.member("ontology", ontology);
  w.key("relation_strata");
  w.begin_object();
  for (const auto& [relation, stratum] : relation_strata) {
    w.key(relation);
    w.unsigned_integer(stratum);
  }
  w.end_object();
  write_values(w, "rule_shapes", rule_shapes);
  w.member("rule_shape_summary", rule_shape_summary);
  w.member("monotonicity_summary", monotonicity_summary);
  write_values(w, "strata", strata);
  w.member("rule_shape_report", rule_shape_report);
  write_values(w, "namespace_reduct_partitions", namespace_reduct_partitions);
  w.member("reduct_report", reduct_report);
  write_values(w, "observations", observations);
  w.member("current_replay", current_replay);
  if (parent_replay) {
    w.key("parent_replay");
    write_lineage_replay(w, *parent_replay);
  }
  w.key("fixture_replays");
  w.begin_array();
  for (const auto& f : fixture_replays) write_fixture_replay(w, f);
  w.end_array();
  core::json::write_present(w, "default_fixture", default_fixture);
  if (latest_attempt_report) w.member("latest_attempt_report", *latest_attempt_report);
  write_values(w, "attempt_reports", attempt_reports);
  write_values(w, "fact_plane", fact_plane);
  write_values(w, "intent_plane", intent_plane);
  write_values(w, "effect_requests", effect_requests);
  write_values(w, "effect_attempts", effect_attempts);
  write_values(w, "reconcile_attempts", reconcile_attempts);
  w.key("staged_candidates");
  w.begin_array();
  for (const auto& c : staged_candidates) {
    w.begin_object();
    w.member("fact_id", c.fact_id);
    w.member("relation", c.relation);
    w.member("value", c.value);
    core::json::write_member(w, "acceptance_rules", c.acceptance_rules);
    core::json::write_member(w, "missing_predicates", c.missing_predicates);
    w.end_object();
  }
  w.end_array();
  w.key("staged_proposals");
  w.begin_array();
  for (const auto& p : staged_proposals) {
    w.begin_object();
    w.member("fact_id", p.fact_id);
    w.member("relation", p.relation);
    w.member("value", p.value);
    core::json::write_member(w, "decision_relations", p.decision_relations);
    core::json::write_member(w, "blocking_invariants", p.blocking_invariants);
    w.end_object();
  }
  w.end_array();
  w.key("effect_provenance");
  w.begin_array();
  for (const auto& e : effect_provenance) {
    w.begin_object();
    w.member("request_id", e.request_id);
    w.key("attempt_no");
    w.unsigned_integer(e.attempt_no);
    w.member("provenance", e.provenance);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

std::string StudioLiveSnapshot::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

Value StudioLiveSnapshot::to_json_value() const {
  auto w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<StudioLiveSnapshot, json::Error> StudioLiveSnapshot::from_json_value(const Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct StudioLiveSnapshot"));
  StudioLiveSnapshot s;
  s.app_dir = TESMAR_TRY(r.string("app_dir"));
  s.app_id = TESMAR_TRY(r.string("app_id"));
  s.app_version = TESMAR_TRY(r.string("app_version"));
  s.display_name = TESMAR_TRY(r.optional_string("display_name"));
  s.accent_color = TESMAR_TRY(r.optional_string("accent_color"));
  s.manifest_path = TESMAR_TRY(r.string("manifest_path"));
  s.lineage = TESMAR_TRY(object_member(r, "lineage", "struct LineageRecord"));
  s.evaluator_digest = TESMAR_TRY(r.string("evaluator_digest"));
  s.package_digest = TESMAR_TRY(r.optional_string("package_digest"));
  s.prompt_bundle_digest = TESMAR_TRY(r.optional_string("prompt_bundle_digest"));
  s.llm_complete_active = TESMAR_TRY(r.boolean("llm_complete_active"));
  if (const Value* status = present(r, "status")) {
    s.status = TESMAR_TRY(shell::inspection::inspection_status_from_json_value(*status));
  }
  s.ontology = TESMAR_TRY(object_member(r, "ontology", "struct Program"));
  const Value* strata_map = TESMAR_TRY(r.required("relation_strata"));
  if (!strata_map->is_object()) return std::unexpected(json::invalid_type(*strata_map, "a map"));
  for (const auto& [relation, stratum] : strata_map->as_object()) {
    s.relation_strata[relation] = TESMAR_TRY(json::read_u64(stratum));
  }
  s.rule_shapes = TESMAR_TRY(required_list(r, "rule_shapes", "struct RuleShapeRecord"));
  s.rule_shape_summary = TESMAR_TRY(object_member(r, "rule_shape_summary", "struct RuleShapeSummary"));
  s.monotonicity_summary = TESMAR_TRY(object_member(r, "monotonicity_summary", "struct MonotonicitySummary"));
  s.strata = TESMAR_TRY(required_list(r, "strata", "struct StratumMonotonicityRecord"));
  s.rule_shape_report = TESMAR_TRY(object_member(r, "rule_shape_report", "struct ProgramShapeReport"));
  s.namespace_reduct_partitions =
      TESMAR_TRY(required_list(r, "namespace_reduct_partitions", "struct NamespaceReductPartition"));
  s.reduct_report = TESMAR_TRY(object_member(r, "reduct_report", "struct NamespaceReductReport"));
  s.observations = TESMAR_TRY(required_list(r, "observations", "struct StoredObservation"));
  s.current_replay = TESMAR_TRY(object_member(r, "current_replay", "struct EvaluatorReplayResult"));
  if (const Value* parent = present(r, "parent_replay")) s.parent_replay = TESMAR_TRY(read_lineage_replay(*parent));
  const Value* fixtures = TESMAR_TRY(r.required("fixture_replays"));
  if (!fixtures->is_array()) return std::unexpected(json::invalid_type(*fixtures, "a sequence"));
  for (const auto& f : fixtures->as_array()) s.fixture_replays.push_back(TESMAR_TRY(read_fixture_replay(f)));
  s.default_fixture = TESMAR_TRY(r.optional_string("default_fixture"));
  if (const Value* latest = present(r, "latest_attempt_report")) {
    if (!latest->is_object()) return std::unexpected(json::invalid_type(*latest, "struct AttemptReportSnapshot"));
    s.latest_attempt_report = *latest;
  }
  s.attempt_reports = TESMAR_TRY(required_list(r, "attempt_reports", "struct AttemptReportRecord"));
  s.fact_plane = TESMAR_TRY(required_list(r, "fact_plane", "struct FactPlaneEntryRecord"));
  s.intent_plane = TESMAR_TRY(required_list(r, "intent_plane", "struct IntentPlaneEntryRecord"));
  s.effect_requests = TESMAR_TRY(required_list(r, "effect_requests", "struct EffectRequestRecord"));
  s.effect_attempts = TESMAR_TRY(required_list(r, "effect_attempts", "struct EffectAttemptWithRequest"));
  s.reconcile_attempts = TESMAR_TRY(required_list(r, "reconcile_attempts", "struct EffectAttemptWithRequest"));
  s.staged_candidates = TESMAR_TRY(optional_records<StagedCandidate>(r, "staged_candidates", read_candidate));
  s.staged_proposals = TESMAR_TRY(optional_records<StagedProposal>(r, "staged_proposals", read_proposal));
  s.effect_provenance = TESMAR_TRY(optional_records<EffectProvenanceEntry>(r, "effect_provenance", read_provenance));
  return s;
}

std::expected<StudioLiveSnapshot, json::Error> StudioLiveSnapshot::from_json(std::string_view text) {
  auto v = TESMAR_TRY(json::parse(text, {.duplicates = json::DuplicateKeys::Refuse}));
  return from_json_value(v);
}

}  // namespace tesmar::cli::studio_snapshot
