#include "shell/ledger/retry_policy.hpp"

#include <array>
#include <utility>

#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::ledger {

namespace json = core::json;

namespace {
constexpr std::array<std::pair<TesmarEffectCapability, std::string_view>, 6> kCapabilities = {{
    {TesmarEffectCapability::HttpFetch, "http.fetch"},
    {TesmarEffectCapability::LlmComplete, "llm.complete"},
    {TesmarEffectCapability::BlobPut, "blob.put"},
    {TesmarEffectCapability::BlobGet, "blob.get"},
    {TesmarEffectCapability::TimerSchedule, "timer.schedule"},
    {TesmarEffectCapability::LogDev, "log.dev"},
}};

constexpr std::array<std::string_view, 8> kDecisions = {
    "initial_admission",          "automatic_retry_scheduled",       "exhausted_failed",  "exhausted_manual_reconcile",
    "manual_reconcile_required", "manual_reconcile_retry_scheduled", "permanent_failure", "succeeded",
};
constexpr std::array<std::string_view, 3> kReasonsStored = {"max_attempts", "max_elapsed_ms", "ready_time_overflow"};
constexpr std::array<std::string_view, 3> kReasonsJson = {"max_attempts", "max_elapsed", "ready_time_overflow"};
}  // namespace

std::optional<TesmarEffectCapability> parse_effect_capability(std::string_view name) {
  for (const auto& [c, n] : kCapabilities) {
    if (n == name) return c;
  }
  return std::nullopt;
}

std::string_view retry_decision_text(EffectRetryDecision d) { return kDecisions[static_cast<std::size_t>(d)]; }

std::optional<EffectRetryDecision> parse_retry_decision(std::string_view text) {
  for (std::size_t i = 0; i < kDecisions.size(); ++i) {
    if (kDecisions[i] == text) return static_cast<EffectRetryDecision>(i);
  }
  return std::nullopt;
}

std::string_view exhaustion_reason_stored_text(EffectRetryExhaustionReason r) {
  return kReasonsStored[static_cast<std::size_t>(r)];
}
std::string_view exhaustion_reason_json_text(EffectRetryExhaustionReason r) {
  return kReasonsJson[static_cast<std::size_t>(r)];
}
std::optional<EffectRetryExhaustionReason> parse_exhaustion_reason_stored(std::string_view text) {
  for (std::size_t i = 0; i < kReasonsStored.size(); ++i) {
    if (kReasonsStored[i] == text) return static_cast<EffectRetryExhaustionReason>(i);
  }
  return std::nullopt;
}

namespace {
template <typename T>
json::Value optional_number(const std::optional<T>& v) {
  return v ? json::Value(static_cast<std::uint64_t>(*v)) : json::Value(nullptr);
}
}  // namespace

std::string ResolvedEffectRetryPolicy::canonical_json() const {
  json::Object doc;
  doc.emplace("backoff", backoff);
  doc.emplace("initial_delay_ms", initial_delay_ms);
  doc.emplace("jitter", jitter);
  doc.emplace("max_attempts", optional_number(max_attempts));
  doc.emplace("max_delay_ms", optional_number(max_delay_ms));
  doc.emplace("max_elapsed_ms", optional_number(max_elapsed_ms));
  doc.emplace("on_exhausted", on_exhausted);
  doc.emplace("policy_id", policy_id);
  doc.emplace("schema", std::string(kRetryPolicySchema));
  return json::write_compact(json::Value(std::move(doc)));
}

ResolvedEffectRetryPolicy ResolvedEffectRetryPolicy::compatibility_default() {
  ResolvedEffectRetryPolicy p;
  p.policy_id = std::string(kCompatibilityRetryPolicyId);
  p.policy_digest = core::digest::sha256_digest(p.canonical_json());
  return p;
}

namespace {
using PolicyResult = std::expected<ResolvedEffectRetryPolicy, std::string>;

std::expected<std::string, std::string> member_text(const json::Object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!it->second.is_string()) return std::unexpected("field `" + std::string(key) + "` must be a string");
  return it->second.as_string();
}

std::expected<std::optional<std::uint64_t>, std::string> member_u64(const json::Object& o, std::string_view key,
                                                                   bool nullable) {
  auto it = o.find(key);
  if (it == o.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (nullable && it->second.is_null()) return std::optional<std::uint64_t>{};
  auto v = it->second.as_u64();
  if (!v) return std::unexpected("field `" + std::string(key) + "` must be an unsigned integer");
  return std::optional<std::uint64_t>{*v};
}
}  // namespace

PolicyResult retry_policy_from_canonical_document(const json::Value& document) {
  if (!document.is_object()) return std::unexpected("retry policy document must be an object");
  const auto& o = document.as_object();
  static constexpr std::array<std::string_view, 9> kKeys = {"backoff",        "initial_delay_ms", "jitter",
                                                            "max_attempts",   "max_delay_ms",     "max_elapsed_ms",
                                                            "on_exhausted",   "policy_id",        "schema"};
  for (const auto& [k, _] : o) {
    bool known = false;
    for (auto key : kKeys) known = known || key == k;
    if (!known) return std::unexpected("unknown field `" + k + "`");
  }
  auto schema = member_text(o, "schema");
  if (!schema) return std::unexpected(schema.error());
  if (*schema != kRetryPolicySchema) {
    return std::unexpected("schema must be '" + std::string(kRetryPolicySchema) + "', not '" + *schema + "'");
  }
  ResolvedEffectRetryPolicy p;
  auto id = member_text(o, "policy_id");
  if (!id) return std::unexpected(id.error());
  if (id->empty()) return std::unexpected("policy_id must not be blank");
  p.policy_id = std::move(*id);
  auto backoff = member_text(o, "backoff");
  if (!backoff) return std::unexpected(backoff.error());
  if (*backoff != "fixed" && *backoff != "exponential") {
    return std::unexpected("backoff must be 'fixed' or 'exponential', not '" + *backoff + "'");
  }
  p.backoff = std::move(*backoff);
  auto jitter = member_text(o, "jitter");
  if (!jitter) return std::unexpected(jitter.error());
  if (*jitter != "none" && *jitter != "full") {
    return std::unexpected("jitter must be 'none' or 'full', not '" + *jitter + "'");
  }
  p.jitter = std::move(*jitter);
  auto on_exhausted = member_text(o, "on_exhausted");
  if (!on_exhausted) return std::unexpected(on_exhausted.error());
  if (*on_exhausted != "failed" && *on_exhausted != "manual_reconcile") {
    return std::unexpected("on_exhausted must be 'failed' or 'manual_reconcile', not '" + *on_exhausted + "'");
  }
  p.on_exhausted = std::move(*on_exhausted);
  auto initial = member_u64(o, "initial_delay_ms", false);
  if (!initial) return std::unexpected(initial.error());
  p.initial_delay_ms = **initial;
  auto max_delay = member_u64(o, "max_delay_ms", true);
  if (!max_delay) return std::unexpected(max_delay.error());
  p.max_delay_ms = *max_delay;
  auto max_elapsed = member_u64(o, "max_elapsed_ms", true);
  if (!max_elapsed) return std::unexpected(max_elapsed.error());
  p.max_elapsed_ms = *max_elapsed;
  auto max_attempts = member_u64(o, "max_attempts", true);
  if (!max_attempts) return std::unexpected(max_attempts.error());
  if (*max_attempts) {
    if (**max_attempts > 0xFFFFFFFFull) return std::unexpected("max_attempts is out of range");
    p.max_attempts = static_cast<std::uint32_t>(**max_attempts);
  }
  p.policy_digest = core::digest::sha256_digest(json::write_compact(document));
  return p;
}

}  // namespace tesmar::shell::ledger
