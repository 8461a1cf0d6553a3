// The effect ledger's records as every layer sees them: an effect request (one intent admitted or
// blocked), an effect attempt (one try at executing it), the pair of both, their state
// enumerations with their stored texts, and the attempt identifier "<request-id>#<attempt-no>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/capabilities/effect_retry_policy.hpp"
#include "shell/capabilities/retry_schedule.hpp"
#include "shell/llm/response_records.hpp"

namespace tesmar::shell::ledger {

using core::canonical::CanonicalValue;

// The retry and binding values the ledger stores beside each request and attempt are the
// capabilities module's own: the ledger only writes and reads them.
using capabilities::EffectRetryDecision;
using capabilities::EffectRetryExhaustionReason;
using capabilities::ResolvedEffectRetryPolicy;
using capabilities::ResolvedIntentCapabilityBinding;
using capabilities::TesmarEffectCapability;

enum class EffectRequestStatus : std::uint8_t { Admitted, Started, Succeeded, Failed, ReconcileRequired, Blocked };
enum class EffectAttemptState : std::uint8_t {
  Admitted,
  Started,
  Succeeded,
  Failed,
  RetryScheduled,
  ReconcileRequired
};
enum class EffectTerminalKind : std::uint8_t { Succeeded, PermanentFailure, TransientFailure, CrashRecovered };
enum class EffectRetryClass : std::uint8_t { SafeAutoRetry, ManualReconcile };
enum class EffectReconcileResolution : std::uint8_t { Succeeded, Failed, Retry };

std::string_view text(EffectRequestStatus v);
std::string_view text(EffectAttemptState v);
std::string_view text(EffectTerminalKind v);
std::string_view text(EffectRetryClass v);
std::string_view text(EffectReconcileResolution v);

// Exact, case-sensitive matches of the stored texts; anything else gives none.
std::optional<EffectRequestStatus> parse_request_status(std::string_view t);
std::optional<EffectAttemptState> parse_attempt_state(std::string_view t);
std::optional<EffectTerminalKind> parse_terminal_kind(std::string_view t);
std::optional<EffectRetryClass> parse_retry_class(std::string_view t);
std::optional<EffectReconcileResolution> parse_reconcile_resolution(std::string_view t);

struct EffectRequestRecord {
  std::string request_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t observation_head = 0;
  std::string intent_fact_id;
  std::string intent_relation;
  std::string admission_identity;
  std::string payload_digest;
  CanonicalValue intent_value;
  ResolvedIntentCapabilityBinding binding;
  std::string retry_policy_id;
  std::string retry_policy_digest;
  ResolvedEffectRetryPolicy retry_policy;
  std::uint64_t first_attempt_admitted_at_ms = 0;
  std::optional<EffectRetryDecision> retry_decision;
  std::optional<std::uint64_t> next_retry_ready_at_ms;
  std::optional<std::string> retry_scheduled_at;
  std::optional<EffectRetryExhaustionReason> retry_exhaustion_reason;
  EffectRequestStatus status = EffectRequestStatus::Admitted;
  std::string admitted_at;
  std::string updated_at;
  std::optional<std::string> blocking_reason;
  friend bool operator==(const EffectRequestRecord&, const EffectRequestRecord&) = default;
};

struct EffectAttemptRecord {
  std::string request_id;
  std::uint32_t attempt_no = 0;
  EffectAttemptState state = EffectAttemptState::Admitted;
  std::string admitted_at;
  std::optional<std::string> started_at;
  std::optional<std::string> terminal_at;
  std::uint64_t ready_at_ms = 0;
  std::string request_digest;
  EffectRetryClass retry_class = EffectRetryClass::SafeAutoRetry;
  std::string retry_policy_id;
  std::string retry_policy_digest;
  ResolvedEffectRetryPolicy retry_policy;
  std::uint64_t first_attempt_admitted_at_ms = 0;
  std::optional<EffectRetryDecision> retry_decision;
  std::optional<std::uint64_t> next_retry_ready_at_ms;
  std::optional<std::string> retry_scheduled_at;
  std::optional<EffectRetryExhaustionReason> retry_exhaustion_reason;
  std::optional<std::string> idempotency_key;
  CanonicalValue normalized_request;
  std::optional<EffectTerminalKind> terminal_kind;
  std::optional<CanonicalValue> receipt;
  std::optional<std::string> error_message;
  std::vector<std::uint64_t> appended_observation_ids;
  // The recorded model exchange of an `llm.complete` attempt.
  std::optional<llm::LlmCaptureEnvelope> llm_capture;
  std::optional<EffectReconcileResolution> reconcile_resolution;
  std::optional<std::string> reconciled_at;
  std::optional<std::uint64_t> reconcile_observation_id;
  friend bool operator==(const EffectAttemptRecord&, const EffectAttemptRecord&) = default;
};

struct EffectAttemptWithRequest {
  EffectRequestRecord request;
  EffectAttemptRecord attempt;
  friend bool operator==(const EffectAttemptWithRequest&, const EffectAttemptWithRequest&) = default;
};

// "<request-id>#<attempt-no>".
std::string effect_attempt_id(std::string_view request_id, std::uint32_t attempt_no);
// Splits at the last "#"; the rest must be an unsigned 32-bit decimal (leading zeros and one
// leading "+" allowed).
std::optional<std::pair<std::string, std::uint32_t>> parse_effect_attempt_id(std::string_view text);

}  // namespace tesmar::shell::ledger
