#include "cli/cloud/package_compatibility.hpp"

#include "core/error/try.hpp"
#include "core/json/record.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using core::json::Error;
using core::json::RecordReader;
using core::json::Value;

std::expected<CloudCompatibilitySchemaVersions, Error> schema_versions_from(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudCompatibilitySchemaVersions"));
  CloudCompatibilitySchemaVersions out;
  out.evaluation_package = TESMAR_TRY(r.string("evaluation_package"));
  out.migration_package = TESMAR_TRY(r.string("migration_package"));
  out.deployment_record = TESMAR_TRY(r.string("deployment_record"));
  out.activation_record = TESMAR_TRY(r.string("activation_record"));
  return out;
}

std::expected<CloudCompatibilityDiagnostic, Error> diagnostic_from(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudCompatibilityDiagnostic"));
  CloudCompatibilityDiagnostic out;
  out.code = TESMAR_TRY(r.string("code"));
  out.severity = TESMAR_TRY(r.string("severity"));
  out.message = TESMAR_TRY(r.string("message"));
  out.remediation = TESMAR_TRY(r.string("remediation"));
  return out;
}

CloudPackageCompatibility common_record() {
  CloudPackageCompatibility c;
  c.policy_version = kCompatibilityPolicyVersion;
  c.tesmar_engine_version = kTesmarEngineVersion;
  c.startup_cloud_runtime = kStartupCloudRuntime;
  c.startup_cloud_runtime_version = "tesmar_local_cloud_cell_v0";
  c.min_tesmar_engine_version = kTesmarEngineVersion;
  c.pause_eligibility = "eligible";
  return c;
}

}  // namespace

void CloudCompatibilitySchemaVersions::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("evaluation_package", evaluation_package);
  w.member("migration_package", migration_package);
  w.member("deployment_record", deployment_record);
  w.member("activation_record", activation_record);
  w.end_object();
}

void CloudCompatibilityDiagnostic::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("code", code);
  w.member("severity", severity);
  w.member("message", message);
  w.member("remediation", remediation);
  w.end_object();
}

CloudCompatibilityDiagnostic cloud_compatibility_diagnostic(std::string code, std::string severity, std::string message,
                                                            std::string remediation) {
  return {std::move(code), std::move(severity), std::move(message), std::move(remediation)};
}

void CloudPackageCompatibility::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("policy_version", policy_version);
  w.member("status", status);
  w.member("tesmar_engine_version", tesmar_engine_version);
  w.member("startup_cloud_runtime", startup_cloud_runtime);
  w.member("startup_cloud_runtime_version", startup_cloud_runtime_version);
  w.member("min_tesmar_engine_version", min_tesmar_engine_version);
  if (max_tesmar_engine_version) w.member("max_tesmar_engine_version", *max_tesmar_engine_version);
  w.key("schema_versions");
  schema_versions.write_json(w);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  w.member("migration_eligibility", migration_eligibility);
  w.member("upgrade_eligibility", upgrade_eligibility);
  w.member("rollback_eligibility", rollback_eligibility);
  w.member("pause_eligibility", pause_eligibility);
  w.key("can_publish");
  w.boolean(can_publish);
  w.key("can_activate");
  w.boolean(can_activate);
  w.key("can_execute_effects");
  w.boolean(can_execute_effects);
  if (quarantine_reason) w.member("quarantine_reason", *quarantine_reason);
  w.key("diagnostics");
  w.begin_array();
  for (const auto& d : diagnostics) d.write_json(w);
  w.end_array();
  w.end_object();
}

std::expected<CloudPackageCompatibility, Error> CloudPackageCompatibility::from_value(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudPackageCompatibility"));
  CloudPackageCompatibility out;
  out.policy_version = TESMAR_TRY(r.string("policy_version"));
  out.status = TESMAR_TRY(r.string("status"));
  out.tesmar_engine_version = TESMAR_TRY(r.string("tesmar_engine_version"));
  out.startup_cloud_runtime = TESMAR_TRY(r.string("startup_cloud_runtime"));
  out.startup_cloud_runtime_version = TESMAR_TRY(r.string("startup_cloud_runtime_version"));
  out.min_tesmar_engine_version = TESMAR_TRY(r.string("min_tesmar_engine_version"));
  out.max_tesmar_engine_version = TESMAR_TRY(r.optional_string("max_tesmar_engine_version"));
  out.schema_versions = TESMAR_TRY(schema_versions_from(*TESMAR_TRY(r.required("schema_versions"))));
  out.evaluator_digest = TESMAR_TRY(r.string("evaluator_digest"));
  out.package_digest = TESMAR_TRY(r.string("package_digest"));
  out.migration_eligibility = TESMAR_TRY(r.string("migration_eligibility"));
  out.upgrade_eligibility = TESMAR_TRY(r.string("upgrade_eligibility"));
  out.rollback_eligibility = TESMAR_TRY(r.string("rollback_eligibility"));
  out.pause_eligibility = TESMAR_TRY(r.string("pause_eligibility"));
  out.can_publish = TESMAR_TRY(r.boolean("can_publish"));
  out.can_activate = TESMAR_TRY(r.boolean("can_activate"));
  out.can_execute_effects = TESMAR_TRY(r.boolean("can_execute_effects"));
  out.quarantine_reason = TESMAR_TRY(r.optional_string("quarantine_reason"));
  for (const auto& d : *TESMAR_TRY(r.array("diagnostics"))) out.diagnostics.push_back(TESMAR_TRY(diagnostic_from(d)));
  return out;
}

CloudPackageCompatibility accepted_cloud_package_compatibility(const std::string& evaluator_digest,
                                                               const std::string& package_digest) {
  auto c = common_record();
  c.status = "compatible";
  c.schema_versions = {std::string(kEvaluationPackageSchema), "tesmar_migration_package_v1",
                       std::string(kDeploymentRecordSchema), std::string(kActivationRecordSchema)};
  c.evaluator_digest = evaluator_digest;
  c.package_digest = package_digest;
  c.migration_eligibility = "eligible";
  c.upgrade_eligibility = "eligible";
  c.rollback_eligibility = "eligible_if_effects_are_compatible";
  c.can_publish = c.can_activate = c.can_execute_effects = true;
  c.diagnostics.push_back(cloud_compatibility_diagnostic(
      "cloud.compatibility.accepted", "info",
      "This package matches the Startup Cloud V1 engine, runtime, and schema policy.", "No action required."));
  return c;
}

CloudPackageCompatibility legacy_unknown_cloud_package_compatibility() {
  auto c = common_record();
  c.status = "quarantined";
  c.schema_versions = {"legacy_unknown", "legacy_unknown", "legacy_unversioned", "legacy_unversioned"};
  c.evaluator_digest = "unknown";
  c.package_digest = "unknown";
  c.migration_eligibility = "requires_republish";
  c.upgrade_eligibility = "requires_republish";
  c.rollback_eligibility = "blocked_until_republished";
  c.quarantine_reason = "missing_compatibility_metadata";
  c.diagnostics.push_back(cloud_compatibility_diagnostic(
      "cloud.compatibility.metadata_missing", "error",
      "This deployment was recorded before Startup Cloud V1 compatibility metadata existed.",
      "Redeploy the app with the current Tesmar CLI before promoting or rolling back to this package."));
  return c;
}

std::string_view verification_status_text(CloudPackageVerificationStatus status) {
  return status == CloudPackageVerificationStatus::Passed ? "passed" : "failed";
}

std::expected<CloudPackageVerificationStatus, Error> verification_status_from_value(const Value& v) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object().begin()->second.is_null()) {
    name = &v.as_object().begin()->first;
  } else {
    return std::unexpected(core::json::invalid_type(v, "enum CloudPackageVerificationStatus"));
  }
  if (*name == "passed") return CloudPackageVerificationStatus::Passed;
  if (*name == "failed") return CloudPackageVerificationStatus::Failed;
  return std::unexpected(core::json::unknown_variant(*name, {"passed", "failed"}));
}

std::string hosted_component_abi_version() { return "tesmar.evaluator-wasm-abi.v1"; }
std::string hosted_runtime_profile_digest() { return "sha256:tesmar-runtime-profile-v1"; }
std::string hosted_evaluator_component_digest() { return shell::runtime_version::evaluator_component_digest(); }

}  // namespace tesmar::cli::app::cloud
