#include "shell/inspection/status.hpp"

#include "core/error/try.hpp"
#include "shell/inspection/json_fields.hpp"

namespace tesmar::shell::inspection {

void write_json(core::json::Writer& w, const StatusEvent& r) {
  w.begin_object();
  w.member("kind", r.kind);
  w.member("summary", r.summary);
  w.member("occurred_at", r.occurred_at);
  w.end_object();
}

std::string StatusEvent::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value StatusEvent::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<StatusEvent, core::json::Error> status_event_from_json_value(const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct StatusEvent"));
  StatusEvent r;
  r.kind = TESMAR_TRY(rd.string("kind"));
  r.summary = TESMAR_TRY(rd.string("summary"));
  r.occurred_at = TESMAR_TRY(rd.string("occurred_at"));
  return r;
}

std::expected<StatusEvent, core::json::Error> status_event_from_json(std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return status_event_from_json_value(v);
}

void write_json(core::json::Writer& w, const ReloadEvent& r) {
  w.begin_object();
  w.member("reload_path", r.reload_path);
  core::json::write_member(w, "changed_paths", r.changed_paths);
  core::json::write_member(w, "duration_ms", r.duration_ms);
  w.member("occurred_at", r.occurred_at);
  w.end_object();
}

std::string ReloadEvent::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value ReloadEvent::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<ReloadEvent, core::json::Error> reload_event_from_json_value(const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct ReloadEvent"));
  ReloadEvent r;
  r.reload_path = TESMAR_TRY(
      read_name(rd, "reload_path",
                {"manifest_reload", "semantic_rebuild", "mapper_replay", "prompt_refresh", "fixture_refresh"}));
  r.changed_paths = TESMAR_TRY(read_strings(rd, "changed_paths"));
  r.duration_ms = TESMAR_TRY(rd.u64("duration_ms"));
  r.occurred_at = TESMAR_TRY(rd.string("occurred_at"));
  return r;
}

std::expected<ReloadEvent, core::json::Error> reload_event_from_json(std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return reload_event_from_json_value(v);
}

void write_json(core::json::Writer& w, const InspectionStatus& r) {
  w.begin_object();
  core::json::write_member(w, "api_version", r.api_version);
  w.member("session_id", r.session_id);
  w.member("app_id", r.app_id);
  w.member("app_dir", r.app_dir);
  w.member("lineage_id", r.lineage_id);
  core::json::write_member(w, "observation_head", r.observation_head);
  w.member("started_at", r.started_at);
  w.member("listen_addr", r.listen_addr);
  w.member("manifest_path", r.manifest_path);
  core::json::write_member(w, "ontology_file_count", r.ontology_file_count);
  core::json::write_member(w, "mapper_file_count", r.mapper_file_count);
  core::json::write_member(w, "helper_file_count", r.helper_file_count);
  core::json::write_member(w, "prompt_file_count", r.prompt_file_count);
  core::json::write_member(w, "schema_file_count", r.schema_file_count);
  core::json::write_member(w, "fixture_file_count", r.fixture_file_count);
  w.member("evaluator_digest", r.evaluator_digest);
  core::json::write_present(w, "package_digest", r.package_digest);
  core::json::write_present(w, "prompt_bundle_digest", r.prompt_bundle_digest);
  core::json::write_member(w, "llm_complete_active", r.llm_complete_active);
  core::json::write_member(w, "observation_count", r.observation_count);
  w.key("rule_shape_summary");
  write_json(w, r.rule_shape_summary);
  w.key("last_reload");
  if (r.last_reload)
    write_json(w, *r.last_reload);
  else
    w.null();
  w.key("last_replay");
  if (r.last_replay)
    write_json(w, *r.last_replay);
  else
    w.null();
  w.key("last_verify");
  if (r.last_verify)
    write_json(w, *r.last_verify);
  else
    w.null();
  core::json::write_member(w, "last_error", r.last_error);
  w.key("recent_events");
  w.begin_array();
  for (const auto& e : r.recent_events) write_json(w, e);
  w.end_array();
  w.end_object();
}

std::string InspectionStatus::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value InspectionStatus::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<InspectionStatus, core::json::Error> inspection_status_from_json_value(const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct InspectionStatus"));
  InspectionStatus r;
  r.api_version = TESMAR_TRY(read_u32(rd, "api_version"));
  r.session_id = TESMAR_TRY(rd.string("session_id"));
  r.app_id = TESMAR_TRY(rd.string("app_id"));
  r.app_dir = TESMAR_TRY(rd.string("app_dir"));
  r.lineage_id = TESMAR_TRY(rd.string("lineage_id"));
  r.observation_head = TESMAR_TRY(rd.u64("observation_head"));
  r.started_at = TESMAR_TRY(rd.string("started_at"));
  r.listen_addr = TESMAR_TRY(rd.string("listen_addr"));
  r.manifest_path = TESMAR_TRY(rd.string("manifest_path"));
  r.ontology_file_count = TESMAR_TRY(rd.u64("ontology_file_count"));
  r.mapper_file_count = TESMAR_TRY(rd.u64("mapper_file_count"));
  r.helper_file_count = TESMAR_TRY(rd.u64("helper_file_count"));
  r.prompt_file_count = TESMAR_TRY(rd.u64("prompt_file_count"));
  r.schema_file_count = TESMAR_TRY(rd.u64("schema_file_count"));
  r.fixture_file_count = TESMAR_TRY(rd.u64("fixture_file_count"));
  r.evaluator_digest = TESMAR_TRY(rd.string("evaluator_digest"));
  r.package_digest = TESMAR_TRY(rd.optional_string("package_digest"));
  r.prompt_bundle_digest = TESMAR_TRY(rd.optional_string("prompt_bundle_digest"));
  r.llm_complete_active = TESMAR_TRY(rd.boolean("llm_complete_active"));
  r.observation_count = TESMAR_TRY(rd.u64("observation_count"));
  r.rule_shape_summary =
      TESMAR_TRY(rule_shape_lint_summary_from_json_value(*TESMAR_TRY(rd.required("rule_shape_summary"))));
  r.last_reload = TESMAR_TRY(read_optional_record(rd, "last_reload", reload_event_from_json_value));
  r.last_replay = TESMAR_TRY(read_optional_record(rd, "last_replay", replay_summary_from_json_value));
  r.last_verify = TESMAR_TRY(read_optional_record(rd, "last_verify", verify_summary_from_json_value));
  r.last_error = TESMAR_TRY(rd.optional_string("last_error"));
  r.recent_events = TESMAR_TRY(read_list<StatusEvent>(rd, "recent_events", status_event_from_json_value));
  return r;
}

std::expected<InspectionStatus, core::json::Error> inspection_status_from_json(std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return inspection_status_from_json_value(v);
}

}  // namespace tesmar::shell::inspection
