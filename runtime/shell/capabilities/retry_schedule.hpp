// Retry scheduling: what happens after a retryable failure of an effect attempt under its
// resolved retry policy — a further attempt ready at a computed time, or exhaustion with its
// reason. Waits are deterministic: "full" jitter is drawn from the SHA-256 of a canonical seed
// document ("tesmar.effect_retry_jitter.v1"), so a replay schedules the same retries. Also the
// decision and exhaustion texts the effect ledger stores. Called by effect execution.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/capabilities/effect_retry_policy.hpp"

namespace tesmar::shell::capabilities {

enum class EffectRetryExhaustionReason : std::uint8_t { MaxAttempts, MaxElapsed, ReadyTimeOverflow };
// The JSON text ("max_attempts", "max_elapsed", "ready_time_overflow").
std::string_view text(EffectRetryExhaustionReason r);
// The effect ledger's column text, which spells the second value "max_elapsed_ms".
std::string_view ledger_text(EffectRetryExhaustionReason r);
std::optional<EffectRetryExhaustionReason> parse_exhaustion_reason(std::string_view s);
std::optional<EffectRetryExhaustionReason> parse_exhaustion_reason_ledger_text(std::string_view s);

enum class EffectRetryDecision : std::uint8_t {
  InitialAdmission,
  AutomaticRetryScheduled,
  ExhaustedFailed,
  ExhaustedManualReconcile,
  ManualReconcileRequired,
  ManualReconcileRetryScheduled,
  PermanentFailure,
  Succeeded,
};
std::string_view text(EffectRetryDecision d);
// Exact text only: no trimming, no other letter case.
std::optional<EffectRetryDecision> parse_retry_decision(std::string_view s);

struct EffectRetryScheduled {
  std::uint64_t ready_at_ms = 0;
  std::uint64_t delay_ms = 0;
  friend bool operator==(const EffectRetryScheduled&, const EffectRetryScheduled&) = default;
};
struct EffectRetryExhausted {
  EffectRetryExhaustionReason reason = EffectRetryExhaustionReason::MaxAttempts;
  EffectRetryOnExhausted on_exhausted = EffectRetryOnExhausted::Failed;
  friend bool operator==(const EffectRetryExhausted&, const EffectRetryExhausted&) = default;
};
using EffectRetrySchedule = std::variant<EffectRetryScheduled, EffectRetryExhausted>;

// The canonical text of the jitter seed of one retry.
std::string jitter_seed_text(std::string_view lineage_id, std::string_view request_id, std::string_view policy_digest,
                             std::uint64_t next_attempt_no);

// `attempt` is the number of the attempt that failed (the first is 1); times are milliseconds
// since the Unix epoch. Pure: no clock, no random source.
[[nodiscard]] std::expected<EffectRetrySchedule, EffectRetryPolicyError> schedule_retry(
    std::string_view lineage_id, std::string_view request_id, const ResolvedEffectRetryPolicy& policy,
    std::uint32_t attempt, std::uint64_t first_admitted_at_ms, std::uint64_t now_ms);

}  // namespace tesmar::shell::capabilities
