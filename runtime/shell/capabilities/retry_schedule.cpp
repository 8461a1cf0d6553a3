#include "shell/capabilities/retry_schedule.hpp"

#include <array>
#include <limits>

#include "core/canonical/canonical_value.hpp"
#include "core/digest/sha256.hpp"

namespace tesmar::shell::capabilities {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

constexpr std::array<std::string_view, 3> kReasonTexts = {"max_attempts", "max_elapsed", "ready_time_overflow"};
constexpr std::array<std::string_view, 3> kReasonLedgerTexts = {"max_attempts", "max_elapsed_ms",
                                                                "ready_time_overflow"};
constexpr std::array<std::string_view, 8> kDecisionTexts = {
    "initial_admission",         "automatic_retry_scheduled",        "exhausted_failed",  "exhausted_manual_reconcile",
    "manual_reconcile_required", "manual_reconcile_retry_scheduled", "permanent_failure", "succeeded"};

template <class E, std::size_t N>
std::optional<E> find_text(std::string_view s, const std::array<std::string_view, N>& texts) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == s) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view text(EffectRetryExhaustionReason r) { return kReasonTexts[static_cast<std::size_t>(r)]; }
std::string_view ledger_text(EffectRetryExhaustionReason r) { return kReasonLedgerTexts[static_cast<std::size_t>(r)]; }
std::optional<EffectRetryExhaustionReason> parse_exhaustion_reason(std::string_view s) {
  return find_text<EffectRetryExhaustionReason>(s, kReasonTexts);
}
std::optional<EffectRetryExhaustionReason> parse_exhaustion_reason_ledger_text(std::string_view s) {
  return find_text<EffectRetryExhaustionReason>(s, kReasonLedgerTexts);
}
std::string_view text(EffectRetryDecision d) { return kDecisionTexts[static_cast<std::size_t>(d)]; }
std::optional<EffectRetryDecision> parse_retry_decision(std::string_view s) {
  return find_text<EffectRetryDecision>(s, kDecisionTexts);
}

std::string jitter_seed_text(std::string_view lineage_id, std::string_view request_id, std::string_view policy_digest,
                             std::uint64_t next_attempt_no) {
  using core::canonical::CanonicalValue;
  CanonicalValue::Object o;
  o.emplace("lineage_id", lineage_id);
  o.emplace("next_attempt_no", static_cast<long long>(next_attempt_no));
  o.emplace("policy_digest", policy_digest);
  o.emplace("request_id", request_id);
  o.emplace("schema", "tesmar.effect_retry_jitter.v1");
  return core::canonical::canonical_text(CanonicalValue(std::move(o)));
}

std::expected<EffectRetrySchedule, EffectRetryPolicyError> schedule_retry(
    std::string_view lineage_id, std::string_view request_id, const ResolvedEffectRetryPolicy& policy,
    std::uint32_t attempt, std::uint64_t first_admitted_at_ms, std::uint64_t now_ms) {
  const auto failed = [&](std::string message) {
    return std::unexpected(EffectRetryPolicyError{EffectRetryPolicyError::Kind::SchedulingFailed,
                                                  std::string(request_id), std::move(message), attempt});
  };
  const auto exhausted = [&](EffectRetryExhaustionReason reason) {
    return EffectRetrySchedule(EffectRetryExhausted{reason, policy.on_exhausted});
  };
  if (attempt == std::numeric_limits<std::uint32_t>::max()) return failed("attempt number overflow");
  const std::uint32_t next_attempt = attempt + 1;
  if (policy.max_attempts && next_attempt > *policy.max_attempts)
    return exhausted(EffectRetryExhaustionReason::MaxAttempts);

  std::uint64_t raw = policy.initial_delay_ms;
  if (policy.backoff == EffectRetryBackoff::Exponential) {
    const std::uint32_t exponent = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 20);
    const std::uint64_t factor = std::uint64_t{1} << exponent;
    if (raw > kU64Max / factor) return failed("exponential delay overflows u64");
    raw *= factor;
  }
  const std::uint64_t capped = policy.max_delay_ms ? std::min(raw, *policy.max_delay_ms) : raw;

  std::uint64_t wait = capped;
  if (policy.jitter == EffectRetryJitter::Full) {
    if (capped == kU64Max) return failed("capped jitter delay overflows u64");
    const auto hash =
        core::digest::sha256(jitter_seed_text(lineage_id, request_id, policy.policy_digest, next_attempt));
    std::uint64_t draw = 0;
    for (int i = 0; i < 8; ++i) draw = (draw << 8) | hash[static_cast<std::size_t>(i)];
    wait = draw % (capped + 1);
  }
  if (now_ms > kU64Max - wait) return exhausted(EffectRetryExhaustionReason::ReadyTimeOverflow);
  const std::uint64_t ready = now_ms + wait;
  if (policy.max_elapsed_ms) {
    if (first_admitted_at_ms > kU64Max - *policy.max_elapsed_ms)
      return failed("first admission time plus max_elapsed_ms overflows u64");
    if (ready > first_admitted_at_ms + *policy.max_elapsed_ms)
      return exhausted(EffectRetryExhaustionReason::MaxElapsed);
  }
  return EffectRetrySchedule(EffectRetryScheduled{ready, wait});
}

}  // namespace tesmar::shell::capabilities
