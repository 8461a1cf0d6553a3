#include "shell/manifest/capability_config.hpp"

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::manifest {
namespace {

constexpr std::string_view kReservedPolicyId = "tesmar.compat.effect_retry_policy.legacy_exponential";
constexpr std::uint64_t kMaxDelayMs = 86'400'000;
constexpr std::uint64_t kMaxElapsedMs = 2'592'000'000;

std::unexpected<EffectRetryPolicyError> invalid(std::string path, std::string message) {
  return std::unexpected(EffectRetryPolicyError{EffectRetryPolicyError::Kind::InvalidPolicy, std::move(path), std::move(message)});
}

std::string between(std::uint64_t high) { return "must be between 1 and " + std::to_string(high) + " inclusive"; }

}  // namespace

std::string_view effect_capability_name(TesmarEffectCapability c) {
  switch (c) {
    case TesmarEffectCapability::LogDev: return "log.dev";
    case TesmarEffectCapability::BlobPut: return "blob.put";
    case TesmarEffectCapability::BlobGet: return "blob.get";
    case TesmarEffectCapability::HttpFetch: return "http.fetch";
    case TesmarEffectCapability::LlmComplete: return "llm.complete";
    case TesmarEffectCapability::TimerSchedule: return "timer.schedule";
  }
  return "";
}

std::expected<std::optional<TesmarProviderReplayMode>, std::string> parse_provider_replay_mode(
    std::string_view field, const std::optional<std::string>& value) {
  if (!value) return std::optional<TesmarProviderReplayMode>();
  const std::string_view t = core::text::trim(*value);
  if (t == "record") return std::optional(TesmarProviderReplayMode::Record);
  if (t == "replay") return std::optional(TesmarProviderReplayMode::Replay);
  return std::unexpected(std::string(field) + " must be either 'record' or 'replay'");
}

std::string message(const EffectRetryPolicyError& e) {
  if (e.kind == EffectRetryPolicyError::Kind::UnknownPolicy) {
    return e.path + ".retry_policy references unknown retry policy '" + e.message + "'";
  }
  return e.path + ": " + e.message;
}

std::expected<void, EffectRetryPolicyError> validate_explicit_policy(std::string_view id, const EffectRetryPolicyConfig& policy) {
  const std::string base = "[retry_policies." + std::string(id) + "]";
  const std::uint64_t initial = policy.initial_delay_ms.value_or(1000);
  if (initial < 1 || initial > kMaxDelayMs) return invalid(base + ".initial_delay_ms", between(kMaxDelayMs));
  if (policy.max_delay_ms) {
    if (*policy.max_delay_ms < 1 || *policy.max_delay_ms > kMaxDelayMs) return invalid(base + ".max_delay_ms", between(kMaxDelayMs));
    if (*policy.max_delay_ms < initial) return invalid(base + ".max_delay_ms", "must be greater than or equal to initial_delay_ms");
  }
  if (policy.max_attempts && (*policy.max_attempts < 1 || *policy.max_attempts > 100)) {
    return invalid(base + ".max_attempts", between(100));
  }
  if (!policy.max_attempts && !policy.max_elapsed_ms) {
    return invalid(base, "explicit retry policies must set max_attempts or max_elapsed_ms");
  }
  if (policy.max_elapsed_ms && (*policy.max_elapsed_ms < 1 || *policy.max_elapsed_ms > kMaxElapsedMs)) {
    return invalid(base + ".max_elapsed_ms", between(kMaxElapsedMs));
  }
  return {};
}

std::expected<void, EffectRetryPolicyError> validate_retry_policy_configs(const EffectRetryPolicies& policies) {
  for (const auto& [id, policy] : policies) {
    const std::string_view trimmed = core::text::trim(id);
    if (trimmed.empty()) return invalid("[retry_policies]", "retry policy ids must not be blank");
    const std::string path = "[retry_policies]." + id;
    if (trimmed != id) return invalid(path, "retry policy ids must not have surrounding whitespace");
    if (id == kReservedPolicyId) return invalid(path, "the implicit compatibility retry policy id is reserved");
    for (char c : id) {
      if (!core::text::is_ascii_alphanumeric(c) && c != '_' && c != '-' && c != '.') {
        return invalid(path, "retry policy ids may contain only ASCII letters, digits, '_', '-', and '.'");
      }
    }
    if (auto r = validate_explicit_policy(id, policy); !r) return r;
  }
  return {};
}

std::expected<void, std::string> validate_capabilities_with_retry_policies(const TesmarCapabilityConfig& capabilities,
                                                                           const TesmarResourceConfig&,
                                                                           const EffectRetryPolicies& policies) {
  for (const auto& [relation, binding] : capabilities.intents) {
    if (!binding.retry_policy) continue;
    const std::string owner = "[capabilities.intents.\"" + relation + "\"]";
    const std::string name(core::text::trim(*binding.retry_policy));
    if (name.empty()) return std::unexpected(owner + ".retry_policy: must not be blank");
    const auto it = policies.find(name);
    if (it == policies.end()) {
      return std::unexpected(message(EffectRetryPolicyError{EffectRetryPolicyError::Kind::UnknownPolicy, owner, name}));
    }
    if (auto r = validate_explicit_policy(name, it->second); !r) return std::unexpected(message(r.error()));
  }
  return {};
}

}  // namespace tesmar::shell::manifest
