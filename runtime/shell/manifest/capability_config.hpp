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

#include "shell/capabilities/effect_retry_policy.hpp"
#include "shell/manifest/field_rules.hpp"

namespace tesmar::shell::manifest {

// Declaration order is the order in which readers list the accepted names.
enum class TesmarEffectCapability : std::uint8_t { HttpFetch, LlmComplete, BlobPut, BlobGet, TimerSchedule, LogDev };

struct TesmarIntentCapabilityBinding {
  TesmarEffectCapability capability = TesmarEffectCapability::HttpFetch;
  std::optional<std::string> resource;
  std::optional<std::string> result_kind;
  std::vector<std::string> identity_keys;
  bool review_routing = false;
  std::optional<std::string> retry_policy;
  friend bool operator==(const TesmarIntentCapabilityBinding&, const TesmarIntentCapabilityBinding&) = default;
};

struct TesmarCapabilityConfig {
  std::vector<std::string> http_clients;
  std::vector<std::string> models;
  bool timers = false;
  bool blob_store = false;
  bool dev_log = false;  // also written `log_dev`
  std::map<std::string, TesmarIntentCapabilityBinding, std::less<>> intents;
  friend bool operator==(const TesmarCapabilityConfig&, const TesmarCapabilityConfig&) = default;
};

enum class TesmarModelProviderKind : std::uint8_t { Live, Deterministic, Record, Replay };

struct TesmarModelProviderMode {
  TesmarModelProviderKind mode = TesmarModelProviderKind::Live;
  std::optional<std::string> script;
  friend bool operator==(const TesmarModelProviderMode&, const TesmarModelProviderMode&) = default;
};

enum class TesmarProviderReplayMode : std::uint8_t { Record, Replay };

// The `replay` field of a resource: none when absent, else "record" or "replay" after trimming;
// any other value fails with "{field} must be either 'record' or 'replay'".
std::expected<std::optional<TesmarProviderReplayMode>, std::string> parse_provider_replay_mode(
    std::string_view field, const std::optional<std::string>& value);

struct TesmarHttpResourceConfig {
  std::optional<std::string> base_url;
  std::optional<std::string> credential_ref;
  std::optional<std::string> replay;
  std::optional<TesmarModelProviderMode> provider_mode;
  std::vector<std::string> allowed_hosts;
  bool allow_private_network = false;
  std::optional<std::string> tls;
  friend bool operator==(const TesmarHttpResourceConfig&, const TesmarHttpResourceConfig&) = default;
};

struct TesmarModelResourceConfig {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::string> credential_ref;
  std::optional<std::string> schema;
  std::optional<std::string> replay;
  std::optional<TesmarModelProviderMode> provider_mode;
  friend bool operator==(const TesmarModelResourceConfig&, const TesmarModelResourceConfig&) = default;
};

struct TesmarResourceConfig {
  std::map<std::string, TesmarHttpResourceConfig, std::less<>> http;
  std::map<std::string, TesmarModelResourceConfig, std::less<>> model;
  friend bool operator==(const TesmarResourceConfig&, const TesmarResourceConfig&) = default;
};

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
// every declared resource listed, and every intent binding complete and allowed. Errors are
// the texts the loader puts after "invalid capability declaration in tesmar.toml: ".
std::expected<void, std::string> validate_capabilities(const TesmarCapabilityConfig& capabilities,
                                                       const TesmarResourceConfig& resources);
// The same, then every intent binding's retry policy must resolve against `policies`.
std::expected<void, std::string> validate_capabilities_with_retry_policies(const TesmarCapabilityConfig& capabilities,
                                                                           const TesmarResourceConfig& resources,
                                                                           const EffectRetryPolicies& policies);

}  // namespace tesmar::shell::manifest
