#include "shell/manifest/capability_config.hpp"

#include <algorithm>
#include <set>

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

namespace {

using CapabilityCheck = std::expected<void, std::string>;

CapabilityCheck validate_named_capabilities(std::string_view list_path, const std::vector<std::string>& names) {
  std::set<std::string_view> seen;
  for (const auto& name : names) {
    if (core::text::is_blank(name)) return std::unexpected(std::string(list_path) + " entries must not be blank");
    if (!seen.insert(name).second) {
      return std::unexpected(std::string(list_path) + " declares '" + name + "' more than once");
    }
  }
  return {};
}

// A credential reference names where a secret is kept; it must not be the secret itself.
CapabilityCheck validate_credential_ref(const std::string& context, const std::optional<std::string>& value) {
  if (!value) return {};
  const std::string_view t = core::text::trim(*value);
  if (t.empty()) return std::unexpected(context + ".credential_ref must not be blank");
  const std::string literal = context + ".credential_ref must be a credential reference name, not a literal secret";
  for (char c : t) {
    if (!core::text::is_ascii_alphanumeric(c) && c != '.' && c != '_' && c != '-') return std::unexpected(literal);
  }
  if (core::text::to_ascii_lowercase(t).starts_with("sk-")) return std::unexpected(literal);
  return {};
}

CapabilityCheck check_binding(const std::string& relation, const TesmarIntentCapabilityBinding& binding,
                              const TesmarCapabilityConfig& config) {
  const std::string path = "[capabilities.intents.\"" + relation + "\"]";
  const auto invalid = [&](std::string message) { return std::unexpected(path + ": " + message); };
  if (core::text::is_blank(relation)) return invalid("intent name must not be blank");
  if (!relation.starts_with("intent.")) return invalid("intent bindings must target an 'intent.' relation");

  std::set<std::string_view> keys;
  for (const auto& key : binding.identity_keys) {
    const std::string_view k = core::text::trim(key);
    if (k.empty()) return std::unexpected(path + ".identity_keys entries must not be blank");
    if (!keys.insert(k).second) return std::unexpected(path + ".identity_keys declares '" + std::string(k) + "' more than once");
  }
  std::optional<std::string> resource;
  if (binding.resource) {
    resource = std::string(core::text::trim(*binding.resource));
    if (resource->empty()) return invalid("resource must not be blank");
  }
  if (binding.result_kind && core::text::is_blank(*binding.result_kind)) return invalid("result_kind must not be blank");

  const std::string name(effect_capability_name(binding.capability));
  const auto missing_resource = [&](std::string_view list, const std::vector<std::string>& listed) -> CapabilityCheck {
    if (std::find(listed.begin(), listed.end(), *resource) != listed.end()) return {};
    return std::unexpected("intent relation '" + relation + "' requires '" + *resource + "' in " + std::string(list));
  };
  const auto missing_flag = [&](bool on, std::string_view requirement) -> CapabilityCheck {
    if (on) return {};
    return std::unexpected("intent relation '" + relation + "' requires " + std::string(requirement));
  };
  switch (binding.capability) {
    case TesmarEffectCapability::HttpFetch:
      if (binding.result_kind) return invalid("capability 'http.fetch' does not accept result_kind");
      if (!resource) return invalid("capability 'http.fetch' requires resource = \"<http client>\"");
      return missing_resource("[capabilities].http_clients", config.http_clients);
    case TesmarEffectCapability::LlmComplete:
      if (!resource) return invalid("capability 'llm.complete' requires resource = \"<model>\"");
      if (!binding.result_kind) return invalid("capability 'llm.complete' requires result_kind = \"<observation kind>\"");
      return missing_resource("[capabilities].models", config.models);
    case TesmarEffectCapability::BlobPut:
    case TesmarEffectCapability::BlobGet:
    case TesmarEffectCapability::TimerSchedule:
    case TesmarEffectCapability::LogDev:
      if (binding.result_kind) return invalid("capability '" + name + "' does not accept result_kind");
      if (resource) return invalid("capability '" + name + "' does not accept a resource");
      if (binding.capability == TesmarEffectCapability::TimerSchedule) {
        return missing_flag(config.timers, "[capabilities].timers = true");
      }
      if (binding.capability == TesmarEffectCapability::LogDev) return missing_flag(config.dev_log, "[capabilities].dev_log = true");
      return missing_flag(config.blob_store, "[capabilities].blob_store = true");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate_capabilities(const TesmarCapabilityConfig& capabilities,
                                                       const TesmarResourceConfig& resources) {
  if (auto r = validate_named_capabilities("[capabilities].http_clients", capabilities.http_clients); !r) return r;
  if (auto r = validate_named_capabilities("[capabilities].models", capabilities.models); !r) return r;
  for (const auto& [name, http] : resources.http) {
    if (auto r = validate_credential_ref("[resources.http." + name + "]", http.credential_ref); !r) return r;
  }
  for (const auto& [name, model] : resources.model) {
    if (auto r = validate_credential_ref("[resources.model." + name + "]", model.credential_ref); !r) return r;
  }
  const auto undeclared = [](std::string_view list, std::string_view kind, const std::string& name,
                             const std::vector<std::string>& listed) -> CapabilityCheck {
    if (std::find(listed.begin(), listed.end(), name) != listed.end()) return {};
    return std::unexpected("[resources." + std::string(kind) + "." + name + "] is configured but '" + name +
                           "' is not declared in " + std::string(list));
  };
  for (const auto& [name, http] : resources.http) {
    if (auto r = undeclared("[capabilities].http_clients", "http", name, capabilities.http_clients); !r) return r;
  }
  for (const auto& [name, model] : resources.model) {
    if (auto r = undeclared("[capabilities].models", "model", name, capabilities.models); !r) return r;
  }
  for (const auto& [relation, binding] : capabilities.intents) {
    if (auto r = check_binding(relation, binding, capabilities); !r) return r;
  }
  return {};
}

std::expected<void, std::string> validate_capabilities_with_retry_policies(const TesmarCapabilityConfig& capabilities,
                                                                           const TesmarResourceConfig& resources,
                                                                           const EffectRetryPolicies& policies) {
  if (auto r = validate_capabilities(capabilities, resources); !r) return r;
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
