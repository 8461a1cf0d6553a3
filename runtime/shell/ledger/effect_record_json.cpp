#include "shell/ledger/effect_record_json.hpp"

namespace tesmar::shell::ledger {
namespace {

using core::json::Writer;

void u64(Writer& w, std::string_view key, std::uint64_t v) {
  w.key(key);
  w.unsigned_integer(v);
}

void optional_text(Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.member(key, *v);
}

void nullable_text(Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

void retry_members(Writer& w, const std::optional<EffectRetryDecision>& decision,
                   const std::optional<std::uint64_t>& next_ready, const std::optional<std::string>& scheduled_at,
                   const std::optional<EffectRetryExhaustionReason>& exhaustion) {
  if (decision) w.member("retry_decision", capabilities::text(*decision));
  if (next_ready) u64(w, "next_retry_ready_at_ms", *next_ready);
  optional_text(w, "retry_scheduled_at", scheduled_at);
  if (exhaustion) w.member("retry_exhaustion_reason", capabilities::text(*exhaustion));
}

}  // namespace

void write_json(Writer& w, const EffectRequestRecord& r) {
  w.begin_object();
  w.member("request_id", r.request_id);
  w.member("lineage_id", r.lineage_id);
  w.member("evaluator_digest", r.evaluator_digest);
  u64(w, "observation_head", r.observation_head);
  w.member("intent_fact_id", r.intent_fact_id);
  w.member("intent_relation", r.intent_relation);
  w.member("admission_identity", r.admission_identity);
  w.member("payload_digest", r.payload_digest);
  w.key("intent_value");
  r.intent_value.write_json(w);
  w.key("binding");
  r.binding.write_json(w);
  w.member("retry_policy_id", r.retry_policy_id);
  w.member("retry_policy_digest", r.retry_policy_digest);
  w.key("retry_policy");
  r.retry_policy.write_json(w);
  u64(w, "first_attempt_admitted_at_ms", r.first_attempt_admitted_at_ms);
  retry_members(w, r.retry_decision, r.next_retry_ready_at_ms, r.retry_scheduled_at, r.retry_exhaustion_reason);
  w.member("status", text(r.status));
  w.member("admitted_at", r.admitted_at);
  w.member("updated_at", r.updated_at);
  optional_text(w, "blocking_reason", r.blocking_reason);
  w.end_object();
}

void write_json(Writer& w, const EffectAttemptRecord& a) {
  w.begin_object();
  w.member("request_id", a.request_id);
  u64(w, "attempt_no", a.attempt_no);
  w.member("state", text(a.state));
  w.member("admitted_at", a.admitted_at);
  nullable_text(w, "started_at", a.started_at);
  nullable_text(w, "terminal_at", a.terminal_at);
  u64(w, "ready_at_ms", a.ready_at_ms);
  w.member("request_digest", a.request_digest);
  w.member("retry_class", text(a.retry_class));
  w.member("retry_policy_id", a.retry_policy_id);
  w.member("retry_policy_digest", a.retry_policy_digest);
  w.key("retry_policy");
  a.retry_policy.write_json(w);
  u64(w, "first_attempt_admitted_at_ms", a.first_attempt_admitted_at_ms);
  retry_members(w, a.retry_decision, a.next_retry_ready_at_ms, a.retry_scheduled_at, a.retry_exhaustion_reason);
  optional_text(w, "idempotency_key", a.idempotency_key);
  w.key("normalized_request");
  a.normalized_request.write_json(w);
  if (a.terminal_kind) w.member("terminal_kind", text(*a.terminal_kind));
  if (a.receipt) {
    w.key("receipt");
    a.receipt->write_json(w);
  }
  optional_text(w, "error_message", a.error_message);
  w.key("appended_observation_ids");
  w.begin_array();
  for (auto id : a.appended_observation_ids) w.unsigned_integer(id);
  w.end_array();
  if (a.llm_capture) w.member("llm_capture", *a.llm_capture);
  if (a.reconcile_resolution) w.member("reconcile_resolution", text(*a.reconcile_resolution));
  optional_text(w, "reconciled_at", a.reconciled_at);
  if (a.reconcile_observation_id) u64(w, "reconcile_observation_id", *a.reconcile_observation_id);
  w.end_object();
}

void write_json(Writer& w, const EffectAttemptWithRequest& pair) {
  w.begin_object();
  w.key("request");
  write_json(w, pair.request);
  w.key("attempt");
  write_json(w, pair.attempt);
  w.end_object();
}

}  // namespace tesmar::shell::ledger
