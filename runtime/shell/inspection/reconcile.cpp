#include "shell/inspection/reconcile.hpp"

#include "core/error/try.hpp"
#include "shell/inspection/json_fields.hpp"

namespace tesmar::shell::inspection {

void write_json(core::json::Writer& w, const ReconcileAttemptSummary& r) {
  w.begin_object();
  w.member("attempt_id", r.attempt_id);
  w.member("request_id", r.request_id);
  core::json::write_member(w, "attempt_no", r.attempt_no);
  w.member("lineage_id", r.lineage_id);
  w.member("evaluator_digest", r.evaluator_digest);
  core::json::write_member(w, "observation_head", r.observation_head);
  core::json::write_present(w, "prompt_bundle_digest", r.prompt_bundle_digest);
  w.member("intent_relation", r.intent_relation);
  w.member("capability", r.capability);
  core::json::write_member(w, "resource_name", r.resource_name);
  w.member("request_status", r.request_status);
  w.member("effect_state", r.effect_state);
  core::json::write_member(w, "terminal_kind", r.terminal_kind);
  w.member("request_digest", r.request_digest);
  w.member("retry_class", r.retry_class);
  w.member("retry_policy_id", r.retry_policy_id);
  w.member("retry_policy_digest", r.retry_policy_digest);
  core::json::write_member(w, "first_attempt_admitted_at_ms", r.first_attempt_admitted_at_ms);
  core::json::write_member(w, "retry_decision", r.retry_decision);
  w.key("next_retry_ready_at_ms");
  if (r.next_retry_ready_at_ms)
    w.unsigned_integer(*r.next_retry_ready_at_ms);
  else
    w.null();
  core::json::write_member(w, "retry_scheduled_at", r.retry_scheduled_at);
  core::json::write_member(w, "retry_exhaustion_reason", r.retry_exhaustion_reason);
  core::json::write_member(w, "idempotency_key", r.idempotency_key);
  w.member("normalized_request", r.normalized_request);
  core::json::write_member(w, "error_message", r.error_message);
  w.member("admitted_at", r.admitted_at);
  core::json::write_member(w, "started_at", r.started_at);
  core::json::write_member(w, "terminal_at", r.terminal_at);
  w.end_object();
}

std::string ReconcileAttemptSummary::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value ReconcileAttemptSummary::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<ReconcileAttemptSummary, core::json::Error> reconcile_attempt_summary_from_json_value(
    const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct ReconcileAttemptSummary"));
  ReconcileAttemptSummary r;
  r.attempt_id = TESMAR_TRY(rd.string("attempt_id"));
  r.request_id = TESMAR_TRY(rd.string("request_id"));
  r.attempt_no = TESMAR_TRY(read_u32(rd, "attempt_no"));
  r.lineage_id = TESMAR_TRY(rd.string("lineage_id"));
  r.evaluator_digest = TESMAR_TRY(rd.string("evaluator_digest"));
  r.observation_head = TESMAR_TRY(rd.u64("observation_head"));
  r.prompt_bundle_digest = TESMAR_TRY(rd.optional_string("prompt_bundle_digest"));
  r.intent_relation = TESMAR_TRY(rd.string("intent_relation"));
  r.capability = TESMAR_TRY(
      read_name(rd, "capability", {"http.fetch", "llm.complete", "blob.put", "blob.get", "timer.schedule", "log.dev"}));
  r.resource_name = TESMAR_TRY(rd.optional_string("resource_name"));
  r.request_status = TESMAR_TRY(
      read_name(rd, "request_status", {"admitted", "started", "succeeded", "failed", "reconcile_required", "blocked"}));
  r.effect_state = TESMAR_TRY(read_name(
      rd, "effect_state", {"admitted", "started", "succeeded", "failed", "retry_scheduled", "reconcile_required"}));
  r.terminal_kind = TESMAR_TRY(read_optional_name(
      rd, "terminal_kind", {"succeeded", "permanent_failure", "transient_failure", "crash_recovered"}));
  r.request_digest = TESMAR_TRY(rd.string("request_digest"));
  r.retry_class = TESMAR_TRY(read_name(rd, "retry_class", {"safe_auto_retry", "manual_reconcile"}));
  r.retry_policy_id = TESMAR_TRY(rd.string("retry_policy_id"));
  r.retry_policy_digest = TESMAR_TRY(rd.string("retry_policy_digest"));
  r.first_attempt_admitted_at_ms = TESMAR_TRY(rd.u64("first_attempt_admitted_at_ms"));
  r.retry_decision = TESMAR_TRY(rd.optional_string("retry_decision"));
  r.next_retry_ready_at_ms = TESMAR_TRY(read_optional_u64(rd, "next_retry_ready_at_ms"));
  r.retry_scheduled_at = TESMAR_TRY(rd.optional_string("retry_scheduled_at"));
  r.retry_exhaustion_reason = TESMAR_TRY(
      read_optional_name(rd, "retry_exhaustion_reason", {"max_attempts", "max_elapsed", "ready_time_overflow"}));
  r.idempotency_key = TESMAR_TRY(rd.optional_string("idempotency_key"));
  r.normalized_request = TESMAR_TRY(read_any(rd, "normalized_request"));
  r.error_message = TESMAR_TRY(rd.optional_string("error_message"));
  r.admitted_at = TESMAR_TRY(rd.string("admitted_at"));
  r.started_at = TESMAR_TRY(rd.optional_string("started_at"));
  r.terminal_at = TESMAR_TRY(rd.optional_string("terminal_at"));
  return r;
}

std::expected<ReconcileAttemptSummary, core::json::Error> reconcile_attempt_summary_from_json(std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return reconcile_attempt_summary_from_json_value(v);
}

void write_json(core::json::Writer& w, const ReconcileResolutionCommit& r) {
  w.begin_object();
  w.member("attempt_id", r.attempt_id);
  w.member("request_id", r.request_id);
  core::json::write_member(w, "attempt_no", r.attempt_no);
  w.member("resolution", r.resolution);
  w.member("resulting_effect_state", r.resulting_effect_state);
  w.member("resulting_request_status", r.resulting_request_status);
  core::json::write_present(w, "next_attempt_id", r.next_attempt_id);
  w.member("stored_observation", r.stored_observation);
  w.end_object();
}

std::string ReconcileResolutionCommit::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value ReconcileResolutionCommit::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<ReconcileResolutionCommit, core::json::Error> reconcile_resolution_commit_from_json_value(
    const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct ReconcileResolutionCommit"));
  ReconcileResolutionCommit r;
  r.attempt_id = TESMAR_TRY(rd.string("attempt_id"));
  r.request_id = TESMAR_TRY(rd.string("request_id"));
  r.attempt_no = TESMAR_TRY(read_u32(rd, "attempt_no"));
  r.resolution = TESMAR_TRY(read_name(rd, "resolution", {"succeeded", "failed", "retry"}));
  r.resulting_effect_state =
      TESMAR_TRY(read_name(rd, "resulting_effect_state",
                           {"admitted", "started", "succeeded", "failed", "retry_scheduled", "reconcile_required"}));
  r.resulting_request_status = TESMAR_TRY(read_name(
      rd, "resulting_request_status", {"admitted", "started", "succeeded", "failed", "reconcile_required", "blocked"}));
  r.next_attempt_id = TESMAR_TRY(rd.optional_string("next_attempt_id"));
  r.stored_observation = TESMAR_TRY(read_any(rd, "stored_observation"));
  return r;
}

std::expected<ReconcileResolutionCommit, core::json::Error> reconcile_resolution_commit_from_json(
    std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return reconcile_resolution_commit_from_json_value(v);
}

void write_json(core::json::Writer& w, const ContradictionResolutionPreview& r) {
  w.begin_object();
  w.member("lineage_id", r.lineage_id);
  w.member("contradiction_id", r.contradiction_id);
  w.member("decision", r.decision);
  core::json::write_member(w, "note", r.note);
  w.member("observation", r.observation);
  w.end_object();
}

std::string ContradictionResolutionPreview::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value ContradictionResolutionPreview::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<ContradictionResolutionPreview, core::json::Error> contradiction_resolution_preview_from_json_value(
    const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct ContradictionResolutionPreview"));
  ContradictionResolutionPreview r;
  r.lineage_id = TESMAR_TRY(rd.string("lineage_id"));
  r.contradiction_id = TESMAR_TRY(rd.string("contradiction_id"));
  r.decision = TESMAR_TRY(read_name(rd, "decision", {"accept_assertion", "accept_retraction", "defer"}));
  r.note = TESMAR_TRY(rd.optional_string("note"));
  r.observation = TESMAR_TRY(read_any(rd, "observation"));
  return r;
}

std::expected<ContradictionResolutionPreview, core::json::Error> contradiction_resolution_preview_from_json(
    std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return contradiction_resolution_preview_from_json_value(v);
}

void write_json(core::json::Writer& w, const ContradictionResolutionCommit& r) {
  w.begin_object();
  w.member("lineage_id", r.lineage_id);
  w.member("contradiction_id", r.contradiction_id);
  w.member("decision", r.decision);
  core::json::write_member(w, "note", r.note);
  w.member("stored_observation", r.stored_observation);
  w.end_object();
}

std::string ContradictionResolutionCommit::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w, *this);
  return w.take_text();
}

core::json::Value ContradictionResolutionCommit::to_json_value() const {
  auto w = core::json::Writer::tree();
  write_json(w, *this);
  return w.take_value();
}

std::expected<ContradictionResolutionCommit, core::json::Error> contradiction_resolution_commit_from_json_value(
    const core::json::Value& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct ContradictionResolutionCommit"));
  ContradictionResolutionCommit r;
  r.lineage_id = TESMAR_TRY(rd.string("lineage_id"));
  r.contradiction_id = TESMAR_TRY(rd.string("contradiction_id"));
  r.decision = TESMAR_TRY(read_name(rd, "decision", {"accept_assertion", "accept_retraction", "defer"}));
  r.note = TESMAR_TRY(rd.optional_string("note"));
  r.stored_observation = TESMAR_TRY(read_any(rd, "stored_observation"));
  return r;
}

std::expected<ContradictionResolutionCommit, core::json::Error> contradiction_resolution_commit_from_json(
    std::string_view text) {
  auto v = TESMAR_TRY(core::json::parse(text));
  return contradiction_resolution_commit_from_json_value(v);
}

}  // namespace tesmar::shell::inspection
