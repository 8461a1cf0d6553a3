// The startup cloud compatibility policy of a deployed package: the record that says under which
// policy, engine, hosted runtime and schema versions a package was accepted and what may be done
// with it (publish, activate, execute effects), the quarantined record that stands in for stored
// deployments made before the record existed, the local verification status deployments carry,
// and the fixed identity values of the hosted evaluator component. Deploy builds the accepted
// record; the deployment gate (deployment_gate.hpp) holds records against the policy.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

inline constexpr std::string_view kCompatibilityPolicyVersion = "tesmar_startup_cloud_compatibility_v1";
inline constexpr std::string_view kStartupCloudRuntime = "hetzner_startup_cloud_v1";
inline constexpr std::string_view kEvaluationPackageSchema = "tesmar_evaluation_package_v1";
inline constexpr std::string_view kDeploymentRecordSchema = "tesmar_cloud_deployment_record_v1";
inline constexpr std::string_view kActivationRecordSchema = "tesmar_cloud_activation_record_v1";
inline constexpr std::string_view kTesmarEngineVersion = "0.4.8-preview.11";

struct CloudCompatibilitySchemaVersions {
  std::string evaluation_package;
  std::string migration_package;
  std::string deployment_record;
  std::string activation_record;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const CloudCompatibilitySchemaVersions&, const CloudCompatibilitySchemaVersions&) = default;
};

struct CloudCompatibilityDiagnostic {
  std::string code;
  std::string severity;  // "info" or "error"
  std::string message;
  std::string remediation;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const CloudCompatibilityDiagnostic&, const CloudCompatibilityDiagnostic&) = default;
};

CloudCompatibilityDiagnostic cloud_compatibility_diagnostic(std::string code, std::string severity, std::string message,
                                                            std::string remediation);

struct CloudPackageCompatibility {
  std::string policy_version;
  std::string status;  // "compatible" or "quarantined"
  std::string tesmar_engine_version;
  std::string startup_cloud_runtime;
  std::string startup_cloud_runtime_version;
  std::string min_tesmar_engine_version;
  std::optional<std::string> max_tesmar_engine_version;  // left out when absent
  CloudCompatibilitySchemaVersions schema_versions;
  std::string evaluator_digest;
  std::string package_digest;
  std::string migration_eligibility;
  std::string upgrade_eligibility;
  std::string rollback_eligibility;
  std::string pause_eligibility;
  bool can_publish = false;
  bool can_activate = false;
  bool can_execute_effects = false;
  std::optional<std::string> quarantine_reason;  // left out when absent
  std::vector<CloudCompatibilityDiagnostic> diagnostics;

  void write_json(core::json::Writer& w) const;
  static std::expected<CloudPackageCompatibility, core::json::Error> from_value(const core::json::Value& v);
  friend bool operator==(const CloudPackageCompatibility&, const CloudPackageCompatibility&) = default;
};

CloudPackageCompatibility accepted_cloud_package_compatibility(const std::string& evaluator_digest,
                                                               const std::string& package_digest);
CloudPackageCompatibility legacy_unknown_cloud_package_compatibility();

// The outcome of the local verification run before a deploy: "passed" or "failed". Reading also
// takes the form {"passed": null}.
enum class CloudPackageVerificationStatus { Passed, Failed };
std::string_view verification_status_text(CloudPackageVerificationStatus status);
std::expected<CloudPackageVerificationStatus, core::json::Error> verification_status_from_value(
    const core::json::Value& v);

std::string hosted_component_abi_version();       // "tesmar.evaluator-wasm-abi.v1"
std::string hosted_runtime_profile_digest();      // "sha256:tesmar-runtime-profile-v1", a label
std::string hosted_evaluator_component_digest();  // digest of the embedded evaluator module

}  // namespace tesmar::cli::app::cloud
