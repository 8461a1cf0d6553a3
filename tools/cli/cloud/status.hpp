// The `cloud status` command: what an app has deployed in the cloud, whether it is healthy, how
// much it uses and whether it may take production traffic. Deployments, activation and usage
// always come from the local cell file; a live session adds the executed effects counted in each
// lineage's hosted export and the readiness verdict of the management plane, a local one takes
// the verdict from the local Managed Cloud V1 canary. Failed probes and reads degrade the receipt
// instead of failing it. The command line, the development server and the Studio's hosted chat
// call it; it writes no file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/account.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/usage.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/runtime_version/compatibility_report.hpp"

namespace tesmar::cli::app::cloud {

struct CloudDeploymentStatusSummary {
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string lineage_id;
  std::string version;
  std::string lifecycle_status;
  bool active_activation = false;
  std::optional<std::uint64_t> activation_epoch;
  std::string evaluator_digest;
  std::string package_digest;
  std::string runtime_role;
  std::string evaluator_component_digest;
  std::string evaluator_wit_digest;
  std::string component_abi_version;
  std::string runtime_profile_digest;
  std::string compatibility_status;
  shell::runtime_version::RuntimeCompatibilityReport runtime_compatibility;
  std::string health;
  std::string deployed_at;
  std::optional<std::string> last_activity_at;
  CloudUsageMetricsSummary metrics;
  void write_json(core::json::Writer& w) const;
};

struct CloudStatusReceipt {
  std::string version;
  std::string provider;
  bool management_plane_available = false;
  bool runtime_cell_available = false;
  CloudManagedV1ReadinessStatus managed_cloud_v1_readiness;
  shell::runtime_version::RuntimeCompatibilityReport runtime_compatibility;
  std::optional<std::string> selected_project;
  std::optional<std::string> selected_app;
  std::optional<std::string> selected_environment;
  std::vector<CloudDeploymentRecord> deployments;
  std::vector<CloudDeploymentStatusSummary> deployment_summaries;
  std::optional<CloudDeploymentRecord> latest_deployment;
  std::optional<CloudActivationRecord> live_activation;
  std::optional<CloudPackageCompatibility> compatibility_status;
  CloudEffectBrokerState effect_broker;
  CloudUsageMetricsSummary metrics;
  void write_json(core::json::Writer& w) const;
};

std::expected<CloudStatusReceipt, AppCommandError> execute_cloud_status_command(const std::filesystem::path& start);

// The verdict read from a live readiness answer ({"readiness": {...}}); never fails.
CloudManagedV1ReadinessStatus live_readiness_verdict(const core::json::Value& answer);
// The fixed verdicts of a failed live readiness request and of a failed local canary.
CloudManagedV1ReadinessStatus live_readiness_unavailable_verdict(const AppCommandError& error);
CloudManagedV1ReadinessStatus local_readiness_failed_verdict();
// The verdict of the local Managed Cloud V1 canary.
CloudManagedV1ReadinessStatus local_readiness_verdict();

// The executed effects of a hosted export: entries whose `status` or `attempt_state` is
// "succeeded", or whose `external_io_attempted` is true.
std::uint64_t executed_hosted_effect_count(const std::vector<core::json::Value>& effects);

}  // namespace tesmar::cli::app::cloud
