// The two records of what the cloud commands know about a hosted app: `CloudDeploymentRecord`
// (one deployment of an app's evaluation package to a hosted environment for one lineage; deploy
// writes one, archive is the only command that changes one) and `CloudActivationRecord` (the one
// live activation of a cell, the one allowed to run effects; promote and rollback write it, pause
// changes it, archive may remove it). Both live in the local cell file and are copied into the
// receipts of status and the Studio's observation target.
//
// Reading accepts every record this system has written and older ones: keys may come in any
// order, unknown keys are ignored, a missing key takes its default (computed when read) unless it
// is required. Writing gives the keys in their declared order; only `archived_at` and
// `archive_reason` are ever left out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/cloud/effect_broker.hpp"
#include "cli/cloud/package_compatibility.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/runtime_version/compatibility_report.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::cli::app::cloud {

std::string default_cloud_runtime_role();                 // "wasm_authoritative"
std::string default_cloud_component_abi_version();        // "tesmar.evaluator-wasm-abi.v1"
std::string default_cloud_runtime_profile_digest();       // "sha256:tesmar-runtime-profile-v1"
std::string default_cloud_redaction_status();             // "unknown"
std::string default_cloud_deployment_lifecycle_status();  // "deployed"
std::string default_activation_lifecycle_status();        // "active"

// Reports built from identities of this engine (no request): the remote roles are present when
// their flag is set. The default one (no digests, both flags set) stands in for stored records
// without a report.
shell::runtime_version::RuntimeCompatibilityReport cloud_runtime_compatibility_report(
    std::optional<std::string> evaluator_digest, std::optional<std::string> package_digest, bool management_available,
    bool runtime_cell_available, std::vector<shell::runtime_version::RuntimeCompatibilityDiagnostic> diagnostics);
shell::runtime_version::RuntimeCompatibilityReport default_cloud_runtime_compatibility();

struct CloudDeploymentRecord {
  std::string schema_version{kDeploymentRecordSchema};
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::string runtime_role = default_cloud_runtime_role();
  std::string evaluator_component_digest;
  std::string evaluator_wit_digest;
  std::string component_abi_version = default_cloud_component_abi_version();
  std::string runtime_profile_digest = default_cloud_runtime_profile_digest();
  std::string source_app_identity;
  std::string redaction_status = default_cloud_redaction_status();
  std::string package_artifact;
  std::string package_artifact_digest;
  CloudPackageVerificationStatus verification_status = CloudPackageVerificationStatus::Passed;
  std::string verification_bundle;
  std::string lifecycle_status = default_cloud_deployment_lifecycle_status();
  std::optional<std::string> archived_at;
  std::optional<std::string> archive_reason;
  std::vector<CloudEffectCapabilityConfig> effect_capabilities;
  CloudEffectBrokerState effect_broker;
  CloudPackageCompatibility compatibility;
  shell::runtime_version::RuntimeIdentity runtime_identity;
  shell::runtime_version::RuntimeCompatibilityReport runtime_compatibility;
  std::string deployed_at;

  void write_json(core::json::Writer& w) const;
  static std::expected<CloudDeploymentRecord, core::json::Error> from_value(const core::json::Value& v);
  static std::expected<CloudDeploymentRecord, core::json::Error> from_json(std::string_view text);
};

struct CloudActivationRecord {
  std::string schema_version{kActivationRecordSchema};
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::string runtime_role = default_cloud_runtime_role();
  std::string evaluator_component_digest;
  std::string evaluator_wit_digest;
  std::string component_abi_version = default_cloud_component_abi_version();
  std::string runtime_profile_digest = default_cloud_runtime_profile_digest();
  std::uint64_t activation_epoch = 0;
  std::string activation_identity;
  std::string lifecycle_status = default_activation_lifecycle_status();
  bool effect_authoritative = true;
  std::string effect_execution_status = default_effect_execution_status();
  CloudEffectBrokerState effect_broker;
  CloudPackageCompatibility compatibility;
  shell::runtime_version::RuntimeIdentity runtime_identity;
  shell::runtime_version::RuntimeCompatibilityReport runtime_compatibility;
  std::string promoted_at;

  void write_json(core::json::Writer& w) const;
  static std::expected<CloudActivationRecord, core::json::Error> from_value(const core::json::Value& v);
  static std::expected<CloudActivationRecord, core::json::Error> from_json(std::string_view text);
};

}  // namespace tesmar::cli::app::cloud
