#include "cli/cloud/deployment_gate.hpp"

#include <string>
#include <vector>

namespace tesmar::cli::app::cloud {
namespace {

namespace rv = shell::runtime_version;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "; ";
    out += parts[i];
  }
  return out;
}

}  // namespace

std::expected<void, AppCommandError> ensure_cloud_deployment_compatibility(const CloudDeploymentRecord& record,
                                                                           std::string_view action) {
  const auto& c = record.compatibility;
  const auto& report = record.runtime_compatibility;
  std::vector<std::string> failures;
  auto expect = [&](std::string_view name, const std::string& found, std::string_view required) {
    if (found != required) failures.push_back(std::string(name) + "=" + found + " expected=" + std::string(required));
  };
  auto require_action = [&](rv::RuntimeAction a) {
    if (!report.actions.at(a).available) {
      failures.push_back("runtime_action_" + std::string(rv::runtime_action_text(a)) + "=unavailable");
    }
  };
  expect("deployment_record_schema", record.schema_version, kDeploymentRecordSchema);
  expect("policy_version", c.policy_version, kCompatibilityPolicyVersion);
  expect("startup_cloud_runtime", c.startup_cloud_runtime, kStartupCloudRuntime);
  expect("evaluation_package_schema", c.schema_versions.evaluation_package, kEvaluationPackageSchema);
  expect("compatibility_deployment_record_schema", c.schema_versions.deployment_record, kDeploymentRecordSchema);
  expect("compatibility_evaluator_digest", c.evaluator_digest, record.evaluator_digest);
  expect("compatibility_package_digest", c.package_digest, record.package_digest);
  if (action == "publish") {
    if (!c.can_publish) failures.push_back("can_publish=false");
    require_action(rv::RuntimeAction::Publish);
  } else {
    if (!c.can_activate) failures.push_back("can_activate=false");
    if (!c.can_execute_effects) failures.push_back("can_execute_effects=false");
    require_action(rv::RuntimeAction::Promote);
    require_action(rv::RuntimeAction::HostedEffectExecution);
  }
  if (c.status != "compatible") failures.push_back("status=" + c.status);
  if (failures.empty()) return {};

  std::vector<std::string> diagnostics;
  for (const auto& d : c.diagnostics) {
    diagnostics.push_back(d.severity + ":" + d.code + ":" + d.message + " remediation=" + d.remediation);
  }
  for (const auto& d : report.diagnostics) {
    diagnostics.push_back(std::string(rv::severity_text(d.severity)) + ":" + d.code + ":" + d.message +
                          " remediation=" + d.remediation);
  }
  return std::unexpected(cloud_error("cloud.compatibility.incompatible: refusing to " + std::string(action) +
                                     " package " + record.package_digest + " for evaluator " + record.evaluator_digest +
                                     " before effect-authoritative activation. quarantine_reason=" +
                                     c.quarantine_reason.value_or("compatibility_check_failed") + "; failures=[" +
                                     joined(failures) + "]; diagnostics=[" + joined(diagnostics) + "]"));
}

}  // namespace tesmar::cli::app::cloud
