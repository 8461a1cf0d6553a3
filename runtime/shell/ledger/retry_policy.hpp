// The retry-policy and binding values the effect ledger stores beside each request and attempt:
// the retry decision and exhaustion reason texts, the resolved retry policy with its canonical
// document, and the resolved capability binding of an intent relation. The ledger only stores
// and reads these; resolving bindings and scheduling retries belong to the capabilities module.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "shell/manifest/capability_config.hpp"

namespace tesmar::shell::ledger {

using manifest::TesmarEffectCapability;

// The capability of a stored name (exact, case-sensitive), or none.
std::optional<TesmarEffectCapability> parse_effect_capability(std::string_view name);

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
std::string_view retry_decision_text(EffectRetryDecision d);
std::optional<EffectRetryDecision> parse_retry_decision(std::string_view text);

enum class EffectRetryExhaustionReason : std::uint8_t { MaxAttempts, MaxElapsed, ReadyTimeOverflow };
// The text kept in the ledger's `retry_exhaustion_reason` columns ("max_elapsed_ms" for the
// elapsed-time reason, unlike its JSON form "max_elapsed").
std::string_view exhaustion_reason_stored_text(EffectRetryExhaustionReason r);
std::optional<EffectRetryExhaustionReason> parse_exhaustion_reason_stored(std::string_view text);
std::string_view exhaustion_reason_json_text(EffectRetryExhaustionReason r);

inline constexpr std::string_view kRetryPolicySchema = "tesmar.effect_retry_policy.v1";
inline constexpr std::string_view kCompatibilityRetryPolicyId = "tesmar.compat.effect_retry_policy.legacy_exponential";

struct ResolvedEffectRetryPolicy {
  std::string policy_id;
  std::string policy_digest;
  std::string backoff = "exponential";  // "fixed" or "exponential"
  std::uint64_t initial_delay_ms = 1000;
  std::optional<std::uint64_t> max_delay_ms;
  std::string jitter = "none";  // "none" or "full"
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::uint64_t> max_elapsed_ms;
  std::string on_exhausted = "failed";  // "failed" or "manual_reconcile"
  friend bool operator==(const ResolvedEffectRetryPolicy&, const ResolvedEffectRetryPolicy&) = default;

  // The canonical document (keys in byte order, absent optionals as null) as compact text.
  std::string canonical_json() const;
  // The policy used for bindings that name none and for rows written before policies were kept.
  static ResolvedEffectRetryPolicy compatibility_default();
};

// Reads a stored canonical document strictly and computes the digest from the document's text.
std::expected<ResolvedEffectRetryPolicy, std::string> retry_policy_from_canonical_document(
    const core::json::Value& document);

struct ResolvedIntentCapabilityBinding {
  TesmarEffectCapability capability = TesmarEffectCapability::LogDev;
  std::optional<std::string> resource;
  std::optional<std::string> result_kind;
  std::vector<std::string> identity_keys;
  bool review_routing = false;
  ResolvedEffectRetryPolicy retry_policy = ResolvedEffectRetryPolicy::compatibility_default();
  friend bool operator==(const ResolvedIntentCapabilityBinding&, const ResolvedIntentCapabilityBinding&) = default;
};

}  // namespace tesmar::shell::ledger
