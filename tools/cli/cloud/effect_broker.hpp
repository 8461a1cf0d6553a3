// The managed effect broker as a deployment records it: one `CloudEffectCapabilityConfig` per
// capability, resource and intent binding the app's manifest declares (how it is bound, whether
// it needs a credential, how failed attempts are retried, what a failure leaves behind), sorted,
// and the `CloudEffectBrokerState` that wraps that list with the broker's contract, its two retry
// queues, its failure contract and its runtime identity. Deploy stores both in the deployment;
// promote and rollback copy the broker state into the activation. Nothing here runs an effect.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/capabilities/capability_tables.hpp"
#include "shell/capabilities/effect_retry_policy.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::cli::app::cloud {

struct CloudEffectCapabilityConfig {
  std::string capability;
  std::string binding_kind;  // "resource", "capability" or "intent_binding"
  std::optional<std::string> resource;
  std::optional<std::string> intent_relation;
  std::optional<std::string> result_kind;
  std::vector<std::string> identity_keys;
  bool credential_ref_present = false;
  std::string secret_source = "none";
  bool secret_material_persisted = false;
  std::string retry_class;
  // Present together or absent together.
  std::optional<std::string> retry_policy_id;
  std::optional<std::string> retry_policy_digest;
  std::optional<shell::capabilities::ResolvedEffectRetryPolicy> retry_policy;
  std::string failure_observation_kind = "effect.failure";
  bool replay_deterministic = true;

  void write_json(core::json::Writer& w) const;
  static std::expected<CloudEffectCapabilityConfig, core::json::Error> from_value(const core::json::Value& v);
};

struct CloudEffectRetryPolicy {
  std::string retry_class;
  std::string queue;
  std::string description;
  void write_json(core::json::Writer& w) const;
};

struct CloudEffectFailureContract {
  std::string observation_kind;
  std::string receipt_kind;
  std::string replay_identity;
  std::string fact_mutation;
  void write_json(core::json::Writer& w) const;
};

struct CloudEffectBrokerState {
  std::string contract_version;
  std::vector<std::string> supported_capabilities;
  std::vector<CloudEffectCapabilityConfig> configured_capabilities;
  std::vector<CloudEffectRetryPolicy> retry_policy;
  std::uint64_t idempotent_retry_queue_depth = 0;
  std::uint64_t reconcile_required_count = 0;
  std::uint64_t terminal_failure_count = 0;
  CloudEffectFailureContract failure_contract;
  shell::runtime_version::RuntimeIdentity runtime_identity;
  std::string runtime_truth;
  bool secret_material_persisted = false;

  void write_json(core::json::Writer& w) const;
  static std::expected<CloudEffectBrokerState, core::json::Error> from_value(const core::json::Value& v);
};

// What one config is built from.
struct CloudEffectCapabilityConfigInput {
  std::string binding_kind;
  std::optional<std::string> resource;
  std::optional<std::string> intent_relation;
  std::optional<std::string> result_kind;
  std::vector<std::string> identity_keys;
  bool credential_ref_present = false;
  std::optional<shell::capabilities::ResolvedEffectRetryPolicy> retry_policy;
};

std::string_view effect_capability_name(shell::capabilities::TesmarEffectCapability capability);
CloudEffectCapabilityConfig cloud_effect_capability_config(shell::capabilities::TesmarEffectCapability capability,
                                                           CloudEffectCapabilityConfigInput input);
// Every declared capability, resource and intent binding of the manifest, sorted by capability,
// binding kind, resource and intent relation (stable).
std::vector<CloudEffectCapabilityConfig> cloud_effect_capability_configs(
    const shell::manifest::TesmarManifest& manifest);
CloudEffectBrokerState cloud_effect_broker_state(std::vector<CloudEffectCapabilityConfig> configs);
std::string default_effect_execution_status();  // "permitted"

}  // namespace tesmar::cli::app::cloud
