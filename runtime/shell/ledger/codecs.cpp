#include "shell/ledger/codecs.hpp"

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::shell::ledger {

namespace json = core::json;

const std::string_view kRequestColumns =
    "request_id, lineage_id, evaluator_digest, observation_head, intent_fact_id, intent_relation, "
    "admission_identity, payload_digest, intent_value_json, capability, resource_name, result_kind, "
    "retry_policy_id, retry_policy_digest, retry_policy_json, first_attempt_admitted_at_ms, retry_decision, "
    "next_retry_ready_at_ms, retry_scheduled_at, retry_exhaustion_reason, status, admitted_at, updated_at, "
    "blocking_reason";
const std::string_view kRequestColumnsR =
    "r.request_id, r.lineage_id, r.evaluator_digest, r.observation_head, r.intent_fact_id, r.intent_relation, "
    "r.admission_identity, r.payload_digest, r.intent_value_json, r.capability, r.resource_name, r.result_kind, "
    "r.retry_policy_id, r.retry_policy_digest, r.retry_policy_json, r.first_attempt_admitted_at_ms, "
    "r.retry_decision, r.next_retry_ready_at_ms, r.retry_scheduled_at, r.retry_exhaustion_reason, r.status, "
    "r.admitted_at, r.updated_at, r.blocking_reason";
const std::string_view kAttemptColumns =
    "request_id, attempt_no, state, admitted_at, started_at, terminal_at, ready_at_ms, request_digest, retry_class, "
    "retry_policy_id, retry_policy_digest, retry_policy_json, first_attempt_admitted_at_ms, retry_decision, "
    "next_retry_ready_at_ms, retry_scheduled_at, retry_exhaustion_reason, idempotency_key, "
    "normalized_request_json, terminal_kind, receipt_json, error_message, appended_observation_ids_json, "
    "llm_capture_json, reconcile_resolution, reconciled_at, reconcile_observation_id";
const std::string_view kAttemptColumnsA =
    "a.request_id, a.attempt_no, a.state, a.admitted_at, a.started_at, a.terminal_at, a.ready_at_ms, "
    "a.request_digest, a.retry_class, a.retry_policy_id, a.retry_policy_digest, a.retry_policy_json, "
    "a.first_attempt_admitted_at_ms, a.retry_decision, a.next_retry_ready_at_ms, a.retry_scheduled_at, "
    "a.retry_exhaustion_reason, a.idempotency_key, a.normalized_request_json, a.terminal_kind, a.receipt_json, "
    "a.error_message, a.appended_observation_ids_json, a.llm_capture_json, a.reconcile_resolution, "
    "a.reconciled_at, a.reconcile_observation_id";

sqlite::Result<EffectRequestTuple> read_effect_request_tuple(const sqlite::Statement& s, int c) {
  EffectRequestTuple t;
  t.request_id = TESMAR_TRY(s.get_text(c + 0));
  t.lineage_id = TESMAR_TRY(s.get_text(c + 1));
  t.evaluator_digest = TESMAR_TRY(s.get_text(c + 2));
  t.observation_head = TESMAR_TRY(s.get_int64(c + 3));
  t.intent_fact_id = TESMAR_TRY(s.get_text(c + 4));
  t.intent_relation = TESMAR_TRY(s.get_text(c + 5));
  t.admission_identity = TESMAR_TRY(s.get_text(c + 6));
  t.payload_digest = TESMAR_TRY(s.get_text(c + 7));
  t.intent_value_json = TESMAR_TRY(s.get_text(c + 8));
  t.capability = TESMAR_TRY(s.get_text(c + 9));
  t.resource_name = TESMAR_TRY(s.get_optional_text(c + 10));
  t.result_kind = TESMAR_TRY(s.get_optional_text(c + 11));
  t.retry_policy_id = TESMAR_TRY(s.get_text(c + 12));
  t.retry_policy_digest = TESMAR_TRY(s.get_text(c + 13));
  t.retry_policy_json = TESMAR_TRY(s.get_text(c + 14));
  t.first_attempt_admitted_at_ms = TESMAR_TRY(s.get_int64(c + 15));
  t.retry_decision = TESMAR_TRY(s.get_optional_text(c + 16));
  t.next_retry_ready_at_ms = TESMAR_TRY(s.get_optional_int64(c + 17));
  t.retry_scheduled_at = TESMAR_TRY(s.get_optional_text(c + 18));
  t.retry_exhaustion_reason = TESMAR_TRY(s.get_optional_text(c + 19));
  t.status = TESMAR_TRY(s.get_text(c + 20));
  t.admitted_at = TESMAR_TRY(s.get_text(c + 21));
  t.updated_at = TESMAR_TRY(s.get_text(c + 22));
  t.blocking_reason = TESMAR_TRY(s.get_optional_text(c + 23));
  return t;
}

sqlite::Result<EffectAttemptTuple> read_effect_attempt_tuple(const sqlite::Statement& s, int c) {
  EffectAttemptTuple t;
  t.request_id = TESMAR_TRY(s.get_text(c + 0));
  t.attempt_no = TESMAR_TRY(s.get_int64(c + 1));
  t.state = TESMAR_TRY(s.get_text(c + 2));
  t.admitted_at = TESMAR_TRY(s.get_text(c + 3));
  t.started_at = TESMAR_TRY(s.get_optional_text(c + 4));
  t.terminal_at = TESMAR_TRY(s.get_optional_text(c + 5));
  t.ready_at_ms = TESMAR_TRY(s.get_int64(c + 6));
  t.request_digest = TESMAR_TRY(s.get_text(c + 7));
  t.retry_class = TESMAR_TRY(s.get_text(c + 8));
  t.retry_policy_id = TESMAR_TRY(s.get_text(c + 9));
  t.retry_policy_digest = TESMAR_TRY(s.get_text(c + 10));
  t.retry_policy_json = TESMAR_TRY(s.get_text(c + 11));
  t.first_attempt_admitted_at_ms = TESMAR_TRY(s.get_int64(c + 12));
  t.retry_decision = TESMAR_TRY(s.get_optional_text(c + 13));
  t.next_retry_ready_at_ms = TESMAR_TRY(s.get_optional_int64(c + 14));
  t.retry_scheduled_at = TESMAR_TRY(s.get_optional_text(c + 15));
  t.retry_exhaustion_reason = TESMAR_TRY(s.get_optional_text(c + 16));
  t.idempotency_key = TESMAR_TRY(s.get_optional_text(c + 17));
  t.normalized_request_json = TESMAR_TRY(s.get_text(c + 18));
  t.terminal_kind = TESMAR_TRY(s.get_optional_text(c + 19));
  t.receipt_json = TESMAR_TRY(s.get_optional_text(c + 20));
  t.error_message = TESMAR_TRY(s.get_optional_text(c + 21));
  t.appended_observation_ids_json = TESMAR_TRY(s.get_text(c + 22));
  t.llm_capture_json = TESMAR_TRY(s.get_optional_text(c + 23));
  t.reconcile_resolution = TESMAR_TRY(s.get_optional_text(c + 24));
  t.reconciled_at = TESMAR_TRY(s.get_optional_text(c + 25));
  t.reconcile_observation_id = TESMAR_TRY(s.get_optional_int64(c + 26));
  return t;
}

std::expected<CanonicalValue, std::string> parse_canonical_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(json::message(v.error()));
  auto c = core::canonical::canonicalize_json_value(*v);
  if (!c) return std::unexpected(core::canonical::message(c.error()));
  return std::move(*c);
}

namespace {

StoreResult<std::uint64_t> unsigned_column(std::int64_t v) {
  if (v < 0) return std::unexpected(ObservationStoreError::negative_integer(v));
  return static_cast<std::uint64_t>(v);
}

StoreResult<std::optional<std::uint64_t>> optional_unsigned_column(const std::optional<std::int64_t>& v) {
  if (!v) return std::optional<std::uint64_t>{};
  auto u = unsigned_column(*v);
  if (!u) return std::unexpected(u.error());
  return std::optional<std::uint64_t>{*u};
}

template <typename E, typename Parse>
StoreResult<E> enum_column(std::string_view kind, std::string_view id, std::string_view column, std::string_view t,
                           Parse parse) {
  auto v = parse(t);
  if (!v) {
    return std::unexpected(ObservationStoreError::invalid_stored_enum(std::string(kind), std::string(id),
                                                                      std::string(column), std::string(t)));
  }
  return *v;
}

template <typename E, typename Parse>
StoreResult<std::optional<E>> optional_enum_column(std::string_view kind, std::string_view id, std::string_view column,
                                                   const std::optional<std::string>& t, Parse parse) {
  if (!t) return std::optional<E>{};
  auto v = enum_column<E>(kind, id, column, *t, parse);
  if (!v) return std::unexpected(v.error());
  return std::optional<E>{*v};
}

StoreResult<CanonicalValue> canonical_column(std::string_view kind, std::string_view id, std::string_view text) {
  auto v = parse_canonical_value(text);
  if (!v)
    return std::unexpected(ObservationStoreError::stored_json_decode(std::string(kind), std::string(id), v.error()));
  return std::move(*v);
}

ObservationStoreError invalid_policy(std::string_view kind, std::string_view id, std::string detail) {
  return ObservationStoreError::make(ObservationStoreError::Kind::InvalidRetryPolicy,
                                     {std::string(kind), std::string(id), std::move(detail)});
}

StoreResult<ResolvedEffectRetryPolicy> checked_policy(std::string_view kind, std::string_view id,
                                                      std::string_view document, std::string_view digest,
                                                      std::string_view policy_id) {
  auto p = decode_retry_policy_document(kind, id, document, digest);
  if (!p) return std::unexpected(p.error());
  if (p->policy_id != policy_id) {
    return std::unexpected(invalid_policy(
        kind, id,
        "retry_policy_id '" + std::string(policy_id) + "' does not match canonical policy id '" + p->policy_id + "'"));
  }
  return std::move(*p);
}

}  // namespace

StoreResult<ResolvedEffectRetryPolicy> decode_retry_policy_document(std::string_view kind, std::string_view row_id,
                                                                    std::string_view document,
                                                                    std::string_view stored_digest) {
  auto v = canonical_column(kind, row_id, document);
  if (!v) return std::unexpected(std::move(v.error()));
  auto p = capabilities::retry_policy_from_canonical_document(*v);
  if (!p) return std::unexpected(invalid_policy(kind, row_id, capabilities::message(p.error())));
  if (p->policy_digest != stored_digest) {
    return std::unexpected(invalid_policy(kind, row_id,
                                          "stored retry_policy_digest '" + std::string(stored_digest) +
                                              "' does not match canonical digest '" + p->policy_digest + "'"));
  }
  return std::move(*p);
}

StoreResult<std::optional<EffectRetryDecision>> decode_optional_retry_decision(std::string_view kind,
                                                                               std::string_view row_id,
                                                                               const std::optional<std::string>& t) {
  return optional_enum_column<EffectRetryDecision>(kind, row_id, "retry_decision", t,
                                                   capabilities::parse_retry_decision);
}

StoreResult<std::optional<EffectRetryExhaustionReason>> decode_optional_retry_exhaustion_reason(
    std::string_view kind, std::string_view row_id, const std::optional<std::string>& t) {
  return optional_enum_column<EffectRetryExhaustionReason>(kind, row_id, "retry_exhaustion_reason", t,
                                                           capabilities::parse_exhaustion_reason_ledger_text);
}

StoreResult<llm::LlmCaptureEnvelope> decode_llm_capture(std::string_view identifying, std::string_view text) {
  auto capture = llm::LlmCaptureEnvelope::from_json(text);
  if (!capture) {
    return std::unexpected(ObservationStoreError::stored_json_decode("effect_attempt", std::string(identifying),
                                                                     json::message(capture.error())));
  }
  return std::move(*capture);
}

StoreResult<EffectRequestRecord> decode_effect_request_tuple(const EffectRequestTuple& t) {
  constexpr std::string_view kind = "effect_request";
  const std::string& id = t.request_id;
  EffectRequestRecord r;
  r.intent_value = TESMAR_TRY(canonical_column(kind, id, t.intent_value_json));
  r.binding.capability = TESMAR_TRY(
      enum_column<TesmarEffectCapability>(kind, id, "capability", t.capability, capabilities::parse_effect_capability));
  r.retry_policy = TESMAR_TRY(checked_policy(kind, id, t.retry_policy_json, t.retry_policy_digest, t.retry_policy_id));
  r.retry_decision = TESMAR_TRY(decode_optional_retry_decision(kind, id, t.retry_decision));
  r.retry_exhaustion_reason = TESMAR_TRY(decode_optional_retry_exhaustion_reason(kind, id, t.retry_exhaustion_reason));
  r.status = TESMAR_TRY(enum_column<EffectRequestStatus>(kind, id, "status", t.status, parse_request_status));
  r.observation_head = TESMAR_TRY(unsigned_column(t.observation_head));
  r.first_attempt_admitted_at_ms = TESMAR_TRY(unsigned_column(t.first_attempt_admitted_at_ms));
  r.next_retry_ready_at_ms = TESMAR_TRY(optional_unsigned_column(t.next_retry_ready_at_ms));
  r.request_id = t.request_id;
  r.lineage_id = t.lineage_id;
  r.evaluator_digest = t.evaluator_digest;
  r.intent_fact_id = t.intent_fact_id;
  r.intent_relation = t.intent_relation;
  r.admission_identity = t.admission_identity;
  r.payload_digest = t.payload_digest;
  // The ledger keeps neither identity keys nor review routing: the rebuilt binding has none.
  r.binding.resource = t.resource_name;
  r.binding.result_kind = t.result_kind;
  r.binding.retry_policy = r.retry_policy;
  r.retry_policy_id = t.retry_policy_id;
  r.retry_policy_digest = t.retry_policy_digest;
  r.retry_scheduled_at = t.retry_scheduled_at;
  r.admitted_at = t.admitted_at;
  r.updated_at = t.updated_at;
  r.blocking_reason = t.blocking_reason;
  return r;
}

StoreResult<EffectAttemptRecord> decode_effect_attempt_tuple(const EffectAttemptTuple& t) {
  constexpr std::string_view kind = "effect_attempt";
  if (t.attempt_no < 0 || t.attempt_no > 0xFFFFFFFFll) {
    return std::unexpected(ObservationStoreError::invalid_schema_version(t.attempt_no));
  }
  EffectAttemptRecord a;
  a.attempt_no = static_cast<std::uint32_t>(t.attempt_no);
  const std::string id = effect_attempt_id(t.request_id, a.attempt_no);
  a.ready_at_ms = TESMAR_TRY(unsigned_column(t.ready_at_ms));
  a.state = TESMAR_TRY(enum_column<EffectAttemptState>(kind, id, "state", t.state, parse_attempt_state));
  a.retry_class = TESMAR_TRY(enum_column<EffectRetryClass>(kind, id, "retry_class", t.retry_class, parse_retry_class));
  a.retry_policy = TESMAR_TRY(checked_policy(kind, id, t.retry_policy_json, t.retry_policy_digest, t.retry_policy_id));
  a.retry_decision = TESMAR_TRY(decode_optional_retry_decision(kind, id, t.retry_decision));
  a.retry_exhaustion_reason = TESMAR_TRY(decode_optional_retry_exhaustion_reason(kind, id, t.retry_exhaustion_reason));
  a.normalized_request = TESMAR_TRY(canonical_column(kind, id, t.normalized_request_json));
  a.terminal_kind = TESMAR_TRY(
      optional_enum_column<EffectTerminalKind>(kind, id, "terminal_kind", t.terminal_kind, parse_terminal_kind));
  if (t.receipt_json) {
    auto receipt = canonical_column(kind, id, *t.receipt_json);
    if (!receipt) return std::unexpected(receipt.error());
    a.receipt = std::move(*receipt);
  }
  {
    auto ids = json::parse(t.appended_observation_ids_json);
    if (!ids) {
      return std::unexpected(
          ObservationStoreError::stored_json_decode(std::string(kind), id, json::message(ids.error())));
    }
    if (!ids->is_array()) {
      return std::unexpected(ObservationStoreError::stored_json_decode(
          std::string(kind), id, "invalid type: " + json::describe(*ids) + ", expected a sequence"));
    }
    for (const auto& item : ids->as_array()) {
      auto n = item.as_u64();
      if (!n) {
        return std::unexpected(ObservationStoreError::stored_json_decode(
            std::string(kind), id, "invalid type: " + json::describe(item) + ", expected u64"));
      }
      a.appended_observation_ids.push_back(*n);
    }
  }
  if (t.llm_capture_json) {
    auto capture = decode_llm_capture(id, *t.llm_capture_json);
    if (!capture) return std::unexpected(capture.error());
    a.llm_capture = std::move(*capture);
  }
  a.reconcile_resolution = TESMAR_TRY(optional_enum_column<EffectReconcileResolution>(
      kind, id, "reconcile_resolution", t.reconcile_resolution, parse_reconcile_resolution));
  a.reconcile_observation_id = TESMAR_TRY(optional_unsigned_column(t.reconcile_observation_id));
  a.first_attempt_admitted_at_ms = TESMAR_TRY(unsigned_column(t.first_attempt_admitted_at_ms));
  a.next_retry_ready_at_ms = TESMAR_TRY(optional_unsigned_column(t.next_retry_ready_at_ms));
  a.request_id = t.request_id;
  a.admitted_at = t.admitted_at;
  a.started_at = t.started_at;
  a.terminal_at = t.terminal_at;
  a.request_digest = t.request_digest;
  a.retry_policy_id = t.retry_policy_id;
  a.retry_policy_digest = t.retry_policy_digest;
  a.retry_scheduled_at = t.retry_scheduled_at;
  a.idempotency_key = t.idempotency_key;
  a.error_message = t.error_message;
  return a;
}

StoreResult<EffectAttemptWithRequest> decode_effect_pair_tuple(const EffectRequestTuple& r,
                                                               const EffectAttemptTuple& a) {
  auto request = decode_effect_request_tuple(r);
  if (!request) return std::unexpected(request.error());
  auto attempt = decode_effect_attempt_tuple(a);
  if (!attempt) return std::unexpected(attempt.error());
  return EffectAttemptWithRequest{std::move(*request), std::move(*attempt)};
}

}  // namespace tesmar::shell::ledger
