// The capability, resource and retry-policy tables of `tesmar.toml` as the manifest holds them
// (`[capabilities]`, `[resources.http.<name>]`, `[resources.model.<name>]`,
// `[retry_policies.<id>]`), with the load-time checks the manifest loader runs on them: the
// retry-policy table on its own, and every intent binding's retry policy resolving against it.
// The effect runtime builds its own resolution and admission on these records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/capabilities/capability_tables.hpp"
#include "shell/capabilities/effect_retry_policy.hpp"
#include "shell/manifest/field_rules.hpp"

namespace tesmar::shell::manifest {

// The table records belong to the capabilities module.
using capabilities::TesmarCapabilityConfig;
using capabilities::TesmarEffectCapability;
using capabilities::TesmarHttpResourceConfig;
using capabilities::TesmarIntentCapabilityBinding;
using capabilities::TesmarModelProviderKind;
using capabilities::TesmarModelProviderMode;
using capabilities::TesmarModelResourceConfig;
using capabilities::TesmarProviderReplayMode;
using capabilities::TesmarResourceConfig;

// The `replay` field of a resource: none when absent, else "record" or "replay" after trimming;
// any other value fails with "{field} must be either 'record' or 'replay'".
[[nodiscard]] std::expected<std::optional<TesmarProviderReplayMode>, std::string> parse_provider_replay_mode(
    std::string_view field, const std::optional<std::string>& value);

// The retry-policy records and their checks belong to the capabilities module.
using capabilities::EffectRetryBackoff;
using capabilities::EffectRetryJitter;
using capabilities::EffectRetryOnExhausted;
using capabilities::EffectRetryPolicies;
using capabilities::EffectRetryPolicyConfig;
using capabilities::EffectRetryPolicyError;
using capabilities::validate_explicit_policy;
using capabilities::validate_retry_policy_configs;

// The checks of `[capabilities]` against the declared resources: capability lists without
// blank or repeated names, credential references that name a secret rather than hold it,
// every declared resource listed, and every intent binding complete and allowed. A failure is
// the manifest's Capability error ("invalid capability declaration in tesmar.toml: ...").
[[nodiscard]] std::expected<void, ManifestError> validate_capabilities(const TesmarCapabilityConfig& capabilities,
                                                                       const TesmarResourceConfig& resources);
// The same, then every intent binding's retry policy must resolve against `policies`.
[[nodiscard]] std::expected<void, ManifestError> validate_capabilities_with_retry_policies(
    const TesmarCapabilityConfig& capabilities, const TesmarResourceConfig& resources,
    const EffectRetryPolicies& policies);

}  // namespace tesmar::shell::manifest
