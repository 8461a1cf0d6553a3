#include "shell/ledger/effect_record_json.hpp"

#include <initializer_list>
#include <limits>

#include "core/error/try.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "shell/ledger/record_json.hpp"

namespace tesmar::shell::ledger {
namespace {

namespace json = core::json;
using core::json::Writer;

void retry_members(Writer& w, const std::optional<EffectRetryDecision>& decision,
                   const std::optional<std::uint64_t>& next_ready, const std::optional<std::string>& scheduled_at,
                   const std::optional<EffectRetryExhaustionReason>& exhaustion) {
  if (decision) w.member("retry_decision", capabilities::text(*decision));
  if (next_ready) json::write_member(w, "next_retry_ready_at_ms", *next_ready);
  json::write_present(w, "retry_scheduled_at", scheduled_at);
  if (exhaustion) w.member("retry_exhaustion_reason", capabilities::text(*exhaustion));
}

}  // namespace

void write_json(Writer& w, const EffectRequestRecord& r) {
  w.begin_object();
  w.member("request_id", r.request_id);
  w.member("lineage_id", r.lineage_id);
  w.member("evaluator_digest", r.evaluator_digest);
  json::write_member(w, "observation_head", r.observation_head);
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
  json::write_member(w, "first_attempt_admitted_at_ms", r.first_attempt_admitted_at_ms);
  retry_members(w, r.retry_decision, r.next_retry_ready_at_ms, r.retry_scheduled_at, r.retry_exhaustion_reason);
  w.member("status", text(r.status));
  w.member("admitted_at", r.admitted_at);
  w.member("updated_at", r.updated_at);
  json::write_present(w, "blocking_reason", r.blocking_reason);
  w.end_object();
}

void write_json(Writer& w, const EffectAttemptRecord& a) {
  w.begin_object();
  w.member("request_id", a.request_id);
  json::write_member(w, "attempt_no", a.attempt_no);
  w.member("state", text(a.state));
  w.member("admitted_at", a.admitted_at);
  json::write_member(w, "started_at", a.started_at);
  json::write_member(w, "terminal_at", a.terminal_at);
  json::write_member(w, "ready_at_ms", a.ready_at_ms);
  w.member("request_digest", a.request_digest);
  w.member("retry_class", text(a.retry_class));
  w.member("retry_policy_id", a.retry_policy_id);
  w.member("retry_policy_digest", a.retry_policy_digest);
  w.key("retry_policy");
  a.retry_policy.write_json(w);
  json::write_member(w, "first_attempt_admitted_at_ms", a.first_attempt_admitted_at_ms);
  retry_members(w, a.retry_decision, a.next_retry_ready_at_ms, a.retry_scheduled_at, a.retry_exhaustion_reason);
  json::write_present(w, "idempotency_key", a.idempotency_key);
  w.key("normalized_request");
  a.normalized_request.write_json(w);
  if (a.terminal_kind) w.member("terminal_kind", text(*a.terminal_kind));
  if (a.receipt) {
    w.key("receipt");
    a.receipt->write_json(w);
  }
  json::write_present(w, "error_message", a.error_message);
  w.key("appended_observation_ids");
  w.begin_array();
  for (auto id : a.appended_observation_ids) w.unsigned_integer(id);
  w.end_array();
  if (a.llm_capture) {
    w.key("llm_capture");
    a.llm_capture->write_json(w);
  }
  if (a.reconcile_resolution) w.member("reconcile_resolution", text(*a.reconcile_resolution));
  json::write_present(w, "reconciled_at", a.reconciled_at);
  if (a.reconcile_observation_id) json::write_member(w, "reconcile_observation_id", *a.reconcile_observation_id);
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

namespace {

namespace json = core::json;
using json::Error;
using json::RecordReader;
using json::Value;

// An enumeration's text: a string, or an object whose one key names the value and holds null.
std::expected<std::string, Error> enum_text(const Value& v, std::string_view what) {
  if (v.is_string()) return v.as_string();
  if (v.is_object() && v.as_object().size() == 1 && v.as_object().begin()->second.is_null())
    return v.as_object().begin()->first;
  return std::unexpected(json::invalid_type(v, what));
}

template <typename E>
std::expected<E, Error> enum_value(const Value& v, std::string_view what,
                                   std::initializer_list<std::string_view> texts) {
  auto t = TESMAR_TRY(enum_text(v, what));
  const auto index = TESMAR_TRY(detail::variant_index(t, texts));
  return static_cast<E>(index);
}

template <typename E>
std::expected<E, Error> required_enum(const RecordReader& r, std::string_view key, std::string_view what,
                                      std::initializer_list<std::string_view> texts) {
  const Value* v = TESMAR_TRY(r.required(key));
  return enum_value<E>(*v, what, texts);
}

template <typename E>
std::expected<std::optional<E>, Error> optional_enum(const RecordReader& r, std::string_view key, std::string_view what,
                                                     std::initializer_list<std::string_view> texts) {
  const Value* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::optional<E>{};
  return std::optional<E>{TESMAR_TRY(enum_value<E>(*v, what, texts))};
}

std::expected<std::optional<std::uint64_t>, Error> optional_u64(const RecordReader& r, std::string_view key) {
  const Value* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{TESMAR_TRY(json::read_u64(*v))};
}

const std::initializer_list<std::string_view> kDecisionTexts = {
    "initial_admission",         "automatic_retry_scheduled",        "exhausted_failed",  "exhausted_manual_reconcile",
    "manual_reconcile_required", "manual_reconcile_retry_scheduled", "permanent_failure", "succeeded"};
const std::initializer_list<std::string_view> kExhaustionTexts = {"max_attempts", "max_elapsed", "ready_time_overflow"};

// The retry members shared by requests and attempts.
struct RetryMembers {
  std::optional<EffectRetryDecision> decision;
  std::optional<std::uint64_t> next_ready;
  std::optional<std::string> scheduled_at;
  std::optional<EffectRetryExhaustionReason> exhaustion;
};

std::expected<RetryMembers, Error> read_retry_members(const RecordReader& r) {
  RetryMembers m;
  m.decision =
      TESMAR_TRY(optional_enum<EffectRetryDecision>(r, "retry_decision", "enum EffectRetryDecision", kDecisionTexts));
  m.next_ready = TESMAR_TRY(optional_u64(r, "next_retry_ready_at_ms"));
  m.scheduled_at = TESMAR_TRY(r.optional_string("retry_scheduled_at"));
  m.exhaustion = TESMAR_TRY(optional_enum<EffectRetryExhaustionReason>(
      r, "retry_exhaustion_reason", "enum EffectRetryExhaustionReason", kExhaustionTexts));
  return m;
}

std::expected<ResolvedEffectRetryPolicy, Error> policy_member(const RecordReader& r) {
  const Value* v = TESMAR_TRY(r.required("retry_policy"));
  return ResolvedEffectRetryPolicy::from_json_value(*v);
}

template <typename Record>
std::expected<Record, Error> from_text(std::string_view text, std::expected<Record, Error> (*read)(const Value&)) {
  auto v = TESMAR_TRY(json::parse(text, json::ReadOptions{json::DuplicateKeys::Refuse}));
  return read(v);
}

}  // namespace

std::expected<EffectRequestRecord, Error> effect_request_from_json_value(const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct EffectRequestRecord"));
  EffectRequestRecord out;
  out.request_id = TESMAR_TRY(r.string("request_id"));
  out.lineage_id = TESMAR_TRY(r.string("lineage_id"));
  out.evaluator_digest = TESMAR_TRY(r.string("evaluator_digest"));
  out.observation_head = TESMAR_TRY(r.u64("observation_head"));
  out.intent_fact_id = TESMAR_TRY(r.string("intent_fact_id"));
  out.intent_relation = TESMAR_TRY(r.string("intent_relation"));
  out.admission_identity = TESMAR_TRY(r.string("admission_identity"));
  out.payload_digest = TESMAR_TRY(r.string("payload_digest"));
  out.intent_value = TESMAR_TRY(detail::canonical_member(v, "intent_value"));
  out.binding = TESMAR_TRY(ResolvedIntentCapabilityBinding::from_json_value(*TESMAR_TRY(r.required("binding"))));
  out.retry_policy_id = TESMAR_TRY(r.string("retry_policy_id"));
  out.retry_policy_digest = TESMAR_TRY(r.string("retry_policy_digest"));
  out.retry_policy = TESMAR_TRY(policy_member(r));
  out.first_attempt_admitted_at_ms = TESMAR_TRY(r.u64("first_attempt_admitted_at_ms"));
  auto retry = TESMAR_TRY(read_retry_members(r));
  out.retry_decision = retry.decision;
  out.next_retry_ready_at_ms = retry.next_ready;
  out.retry_scheduled_at = std::move(retry.scheduled_at);
  out.retry_exhaustion_reason = retry.exhaustion;
  out.status = TESMAR_TRY(required_enum<EffectRequestStatus>(
      r, "status", "enum EffectRequestStatus",
      {"admitted", "started", "succeeded", "failed", "reconcile_required", "blocked"}));
  out.admitted_at = TESMAR_TRY(r.string("admitted_at"));
  out.updated_at = TESMAR_TRY(r.string("updated_at"));
  out.blocking_reason = TESMAR_TRY(r.optional_string("blocking_reason"));
  return out;
}

std::expected<EffectAttemptRecord, Error> effect_attempt_from_json_value(const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct EffectAttemptRecord"));
  EffectAttemptRecord out;
  out.request_id = TESMAR_TRY(r.string("request_id"));
  const Value* attempt_no = TESMAR_TRY(r.required("attempt_no"));
  const auto n = TESMAR_TRY(json::read_u64(*attempt_no));
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(json::invalid_value(*attempt_no, "u32"));
  out.attempt_no = static_cast<std::uint32_t>(n);
  out.state = TESMAR_TRY(required_enum<EffectAttemptState>(
      r, "state", "enum EffectAttemptState",
      {"admitted", "started", "succeeded", "failed", "retry_scheduled", "reconcile_required"}));
  out.admitted_at = TESMAR_TRY(r.string("admitted_at"));
  out.started_at = TESMAR_TRY(r.optional_string("started_at"));
  out.terminal_at = TESMAR_TRY(r.optional_string("terminal_at"));
  out.ready_at_ms = TESMAR_TRY(r.u64("ready_at_ms"));
  out.request_digest = TESMAR_TRY(r.string("request_digest"));
  out.retry_class = TESMAR_TRY(required_enum<EffectRetryClass>(r, "retry_class", "enum EffectRetryClass",
                                                               {"safe_auto_retry", "manual_reconcile"}));
  out.retry_policy_id = TESMAR_TRY(r.string("retry_policy_id"));
  out.retry_policy_digest = TESMAR_TRY(r.string("retry_policy_digest"));
  out.retry_policy = TESMAR_TRY(policy_member(r));
  out.first_attempt_admitted_at_ms = TESMAR_TRY(r.u64("first_attempt_admitted_at_ms"));
  auto retry = TESMAR_TRY(read_retry_members(r));
  out.retry_decision = retry.decision;
  out.next_retry_ready_at_ms = retry.next_ready;
  out.retry_scheduled_at = std::move(retry.scheduled_at);
  out.retry_exhaustion_reason = retry.exhaustion;
  out.idempotency_key = TESMAR_TRY(r.optional_string("idempotency_key"));
  out.normalized_request = TESMAR_TRY(detail::canonical_member(v, "normalized_request"));
  out.terminal_kind = TESMAR_TRY(
      optional_enum<EffectTerminalKind>(r, "terminal_kind", "enum EffectTerminalKind",
                                        {"succeeded", "permanent_failure", "transient_failure", "crash_recovered"}));
  if (const Value* receipt = r.find("receipt"); receipt != nullptr && !receipt->is_null())
    out.receipt = core::canonical::CanonicalValue::from_json_value(*receipt);
  out.error_message = TESMAR_TRY(r.optional_string("error_message"));
  out.appended_observation_ids = TESMAR_TRY(detail::u64_list(v, "appended_observation_ids"));
  if (r.find("appended_observation_ids") == nullptr)
    return std::unexpected(json::missing_field("appended_observation_ids"));
  if (const Value* capture = r.find("llm_capture"); capture != nullptr && !capture->is_null())
    out.llm_capture = TESMAR_TRY(llm::LlmCaptureEnvelope::from_json_value(*capture));
  out.reconcile_resolution = TESMAR_TRY(optional_enum<EffectReconcileResolution>(
      r, "reconcile_resolution", "enum EffectReconcileResolution", {"succeeded", "failed", "retry"}));
  out.reconciled_at = TESMAR_TRY(r.optional_string("reconciled_at"));
  out.reconcile_observation_id = TESMAR_TRY(optional_u64(r, "reconcile_observation_id"));
  return out;
}

std::expected<EffectAttemptWithRequest, Error> effect_attempt_with_request_from_json_value(const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct EffectAttemptWithRequest"));
  EffectAttemptWithRequest out;
  out.request = TESMAR_TRY(effect_request_from_json_value(*TESMAR_TRY(r.required("request"))));
  out.attempt = TESMAR_TRY(effect_attempt_from_json_value(*TESMAR_TRY(r.required("attempt"))));
  return out;
}

std::expected<EffectRequestRecord, Error> effect_request_from_json(std::string_view text) {
  return from_text<EffectRequestRecord>(text, effect_request_from_json_value);
}
std::expected<EffectAttemptRecord, Error> effect_attempt_from_json(std::string_view text) {
  return from_text<EffectAttemptRecord>(text, effect_attempt_from_json_value);
}
std::expected<EffectAttemptWithRequest, Error> effect_attempt_with_request_from_json(std::string_view text) {
  return from_text<EffectAttemptWithRequest>(text, effect_attempt_with_request_from_json_value);
}

}  // namespace tesmar::shell::ledger
