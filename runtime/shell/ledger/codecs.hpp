// Row codecs of the effect ledger: the column lists of `effect_requests` and `effect_attempts` in
// table order, the raw tuples read from a row, and the strict decoders that turn them into
// records. Every ledger read goes through these; a stored value that does not decode fails the
// whole read with an error naming the row, and nothing is repaired or skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ledger/records.hpp"
#include "shell/sqlite/sqlite.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::shell::ledger {

template <typename T>
using StoreResult = store::StoreResult<T>;
using store::ObservationStoreError;

// The 24 request columns and the 27 attempt columns, in table order, qualified by an alias.
extern const std::string_view kRequestColumnsR;  // "r.request_id, r.lineage_id, ..."
extern const std::string_view kAttemptColumnsA;  // "a.request_id, a.attempt_no, ..."
extern const std::string_view kRequestColumns;   // unqualified
extern const std::string_view kAttemptColumns;   // unqualified

struct EffectRequestTuple {
  std::string request_id, lineage_id, evaluator_digest;
  std::int64_t observation_head = 0;
  std::string intent_fact_id, intent_relation, admission_identity, payload_digest, intent_value_json, capability;
  std::optional<std::string> resource_name, result_kind;
  std::string retry_policy_id, retry_policy_digest, retry_policy_json;
  std::int64_t first_attempt_admitted_at_ms = 0;
  std::optional<std::string> retry_decision;
  std::optional<std::int64_t> next_retry_ready_at_ms;
  std::optional<std::string> retry_scheduled_at, retry_exhaustion_reason;
  std::string status, admitted_at, updated_at;
  std::optional<std::string> blocking_reason;
};

struct EffectAttemptTuple {
  std::string request_id;
  std::int64_t attempt_no = 0;
  std::string state, admitted_at;
  std::optional<std::string> started_at, terminal_at;
  std::int64_t ready_at_ms = 0;
  std::string request_digest, retry_class, retry_policy_id, retry_policy_digest, retry_policy_json;
  std::int64_t first_attempt_admitted_at_ms = 0;
  std::optional<std::string> retry_decision;
  std::optional<std::int64_t> next_retry_ready_at_ms;
  std::optional<std::string> retry_scheduled_at, retry_exhaustion_reason, idempotency_key;
  std::string normalized_request_json;
  std::optional<std::string> terminal_kind, receipt_json, error_message;
  std::string appended_observation_ids_json;
  std::optional<std::string> llm_capture_json, reconcile_resolution, reconciled_at;
  std::optional<std::int64_t> reconcile_observation_id;
};

// Reads the tuples from a row, starting at column `first`; a value of another storage type is a
// conversion error of the SQLite layer.
sqlite::Result<EffectRequestTuple> read_effect_request_tuple(const sqlite::Statement& row, int first = 0);
sqlite::Result<EffectAttemptTuple> read_effect_attempt_tuple(const sqlite::Statement& row, int first = 0);

[[nodiscard]] StoreResult<EffectRequestRecord> decode_effect_request_tuple(const EffectRequestTuple& t);
[[nodiscard]] StoreResult<EffectAttemptRecord> decode_effect_attempt_tuple(const EffectAttemptTuple& t);
[[nodiscard]] StoreResult<EffectAttemptWithRequest> decode_effect_pair_tuple(const EffectRequestTuple& r,
                                                                             const EffectAttemptTuple& a);

[[nodiscard]] StoreResult<ResolvedEffectRetryPolicy> decode_retry_policy_document(std::string_view kind,
                                                                                  std::string_view row_id,
                                                                                  std::string_view document,
                                                                                  std::string_view stored_digest);
[[nodiscard]] StoreResult<std::optional<EffectRetryDecision>> decode_optional_retry_decision(
    std::string_view kind, std::string_view row_id, const std::optional<std::string>& text);
[[nodiscard]] StoreResult<std::optional<EffectRetryExhaustionReason>> decode_optional_retry_exhaustion_reason(
    std::string_view kind, std::string_view row_id, const std::optional<std::string>& text);
// A stored model capture; `identifying` names the row in the error (attempt id or request digest).
[[nodiscard]] StoreResult<llm::LlmCaptureEnvelope> decode_llm_capture(std::string_view identifying,
                                                                      std::string_view text);

// JSON text to a canonical value, strictly (duplicate keys refused); the error is the reader's text.
[[nodiscard]] std::expected<CanonicalValue, std::string> parse_canonical_value(std::string_view text);

}  // namespace tesmar::shell::ledger
