// Capabilities: what `[capabilities]` must declare for each intent binding, the load-time check
// of the table against `[resources]` and `[retry_policies]`, the resolution of an intent relation
// to its binding (an explicit entry or a concrete capability namespace such as
// "intent.timer.schedule") with its resolved retry policy, and the app-load check that every
// intent relation a rule derives can be bound. The table records are in capability_tables.hpp.
// Called by the manifest loader, app loading and the intent lifecycle. Pure functions.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/capabilities/capability_error.hpp"
#include "shell/capabilities/capability_tables.hpp"
#include "shell/capabilities/effect_retry_policy.hpp"

namespace tesmar::shell::capabilities {

inline constexpr std::array<std::string_view, 6> kEffectCapabilityNames = {"http.fetch", "llm.complete",   "blob.put",
                                                                           "blob.get",   "timer.schedule", "log.dev"};
std::string_view text(TesmarEffectCapability c);
std::optional<TesmarEffectCapability> parse_effect_capability(std::string_view name);

// What `[capabilities]` must declare for one binding. `name` refers into the entry or the
// relation name and lives only for one check.
struct IntentCapabilityRequirement {
  enum class Kind : std::uint8_t { HttpClient, Model, BlobStore, Timers, DevLog };
  Kind kind = Kind::DevLog;
  std::string_view name;

  bool is_satisfied_by(const TesmarCapabilityConfig& config) const;
  CapabilityConfigError into_error(std::string relation) const;
};

// Checks the entry's own fields (identity keys, blank resource or result kind, fields the
// capability needs or refuses); `context` is the entry's key path and prefixes its errors.
[[nodiscard]] std::expected<IntentCapabilityRequirement, CapabilityConfigError> requirement(
    const TesmarIntentCapabilityBinding& binding, std::string_view context);

[[nodiscard]] std::expected<void, CapabilityConfigError> validate_named_capabilities(
    std::string_view list_path, const std::vector<std::string>& names);
// A credential reference names where a secret is kept and must not be the secret itself.
[[nodiscard]] std::expected<void, CapabilityConfigError> validate_credential_ref(
    std::string_view resource_path, const std::optional<std::string>& value);

[[nodiscard]] std::expected<void, CapabilityConfigError> validate(const TesmarCapabilityConfig& config,
                                                                  const TesmarResourceConfig& resources);
[[nodiscard]] std::expected<void, CapabilityConfigError> validate_with_retry_policies(
    const TesmarCapabilityConfig& config, const TesmarResourceConfig& resources, const EffectRetryPolicies& policies);

// The binding stored with every effect request.
struct ResolvedIntentCapabilityBinding {
  TesmarEffectCapability capability = TesmarEffectCapability::HttpFetch;
  std::optional<std::string> resource;
  std::optional<std::string> result_kind;
  std::vector<std::string> identity_keys;
  bool review_routing = false;
  ResolvedEffectRetryPolicy retry_policy = ResolvedEffectRetryPolicy::compatibility_default();

  void write_json(core::json::Writer& w) const;
  std::string to_json() const;
  core::json::Value to_json_value() const;
  [[nodiscard]] static std::expected<ResolvedIntentCapabilityBinding, core::json::Error> from_json_value(
      const core::json::Value& v);
  friend bool operator==(const ResolvedIntentCapabilityBinding&, const ResolvedIntentCapabilityBinding&) = default;
};

std::expected<ResolvedIntentCapabilityBinding, CapabilityConfigError>
resolve_intent_capability_binding_with_retry_policies(const TesmarCapabilityConfig& config,
                                                      const EffectRetryPolicies& policies, std::string_view relation);

// Every rule head named "intent.<...>" must be bindable; `rule_heads` holds the head relation of
// each rule of the program, in rule order. Retry policies are not resolved here.
[[nodiscard]] std::expected<void, CapabilityConfigError> validate_guest_capability_use(
    const TesmarCapabilityConfig& config, std::span<const std::string> rule_heads);

}  // namespace tesmar::shell::capabilities
