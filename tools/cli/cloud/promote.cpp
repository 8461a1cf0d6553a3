#include "cli/cloud/promote.hpp"

#include <limits>

#include "cli/app/snapshot.hpp"
#include "cli/cloud/client.hpp"
#include "cli/cloud/credential_provisioning.hpp"
#include "cli/cloud/deploy.hpp"
#include "cli/cloud/deployment_gate.hpp"
#include "cli/cloud/runtime_compatibility_session.hpp"
#include "core/error/try.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {

namespace fs = std::filesystem;

void CloudPromoteReceipt::write_json(core::json::Writer& w) const {
  const auto& a = activation;
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("schema_version", a.schema_version);
  w.member("project_id", a.project_id);
  w.member("app_id", a.app_id);
  w.member("environment_id", a.environment_id);
  w.member("lineage_id", a.lineage_id);
  w.member("evaluator_digest", a.evaluator_digest);
  w.member("package_digest", a.package_digest);
  w.key("activation_epoch");
  w.unsigned_integer(a.activation_epoch);
  w.member("activation_identity", a.activation_identity);
  w.member("lifecycle_status", a.lifecycle_status);
  w.key("effect_authoritative");
  w.boolean(a.effect_authoritative);
  w.member("effect_execution_status", a.effect_execution_status);
  w.key("effect_broker");
  a.effect_broker.write_json(w);
  w.key("compatibility");
  a.compatibility.write_json(w);
  w.key("runtime_identity");
  a.runtime_identity.write_json(w);
  w.key("runtime_compatibility");
  a.runtime_compatibility.write_json(w);
  w.member("target_cell_package_admission", "target_cell_package_admitted");
  w.member("hosted_evaluator_readiness", "hosted_generic_wasm_evaluator_ready");
  w.member("runtime_role", a.runtime_role);
  w.member("evaluator_component_digest", a.evaluator_component_digest);
  w.member("evaluator_wit_digest", a.evaluator_wit_digest);
  w.member("component_abi_version", a.component_abi_version);
  w.member("runtime_profile_digest", a.runtime_profile_digest);
  w.member("activation_authority", "target_cell_effect_authoritative_activation");
  w.member("promoted_at", a.promoted_at);
  w.end_object();
}

std::string cloud_activation_identity(const std::string& project_id, const std::string& app_id,
                                      const std::string& environment_id, const std::string& lineage_id,
                                      std::uint64_t activation_epoch, const std::string& package_digest) {
  return "cloud:" + project_id + "/" + app_id + "/" + environment_id + "/" + lineage_id + "@" +
         std::to_string(activation_epoch) + ":" + package_digest;
}

std::uint64_t next_activation_epoch(const LocalCloudCellState& cell) {
  if (!cell.live_activation) return 1;
  const std::uint64_t current = cell.live_activation->activation_epoch;
  return current == std::numeric_limits<std::uint64_t>::max() ? current : current + 1;
}

CloudActivationRecord build_cloud_activation(const CloudSession& session, const CloudSelection& scope,
                                             const std::string& lineage, const LocalCloudCellState& cell,
                                             const CloudDeploymentRecord& deployment) {
  CloudActivationRecord a;
  a.activation_epoch = next_activation_epoch(cell);
  a.activation_identity = cloud_activation_identity(scope.project_id, scope.app_id, scope.environment_id, lineage,
                                                    a.activation_epoch, deployment.package_digest);
  const bool management_available = cloud_management_plane_available(session.management_plane_url);
  const bool cell_available = cloud_runtime_cell_available(session);
  a.runtime_compatibility = cloud_runtime_compatibility_report_for_session(
      session, a.activation_epoch, deployment.evaluator_digest, deployment.package_digest, management_available,
      cell_available, {});
  a.promoted_at = core::time::system_timestamp_utc_millis();
  a.project_id = scope.project_id;
  a.app_id = scope.app_id;
  a.environment_id = scope.environment_id;
  a.lineage_id = lineage;
  a.evaluator_digest = deployment.evaluator_digest;
  a.package_digest = deployment.package_digest;
  a.runtime_role = deployment.runtime_role;
  a.evaluator_component_digest = deployment.evaluator_component_digest;
  a.evaluator_wit_digest = deployment.evaluator_wit_digest;
  a.component_abi_version = deployment.component_abi_version;
  a.runtime_profile_digest = deployment.runtime_profile_digest;
  a.lifecycle_status = "active";
  a.effect_authoritative = true;
  a.effect_execution_status = "permitted";
  a.effect_broker = deployment.effect_broker;
  a.compatibility = deployment.compatibility;
  a.runtime_identity = deployment.runtime_identity;
  return a;
}

std::expected<CloudPromoteReceipt, AppCommandError> execute_cloud_promote_command(const fs::path& start,
                                                                                  const CloudPromoteCommand& command) {
  const fs::path app_dir = TESMAR_TRY(cloud_app_dir(start));
  const CloudPaths paths = cloud_paths(app_dir);
  const CloudSession session = TESMAR_TRY(load_session(paths.session));
  const CloudSelection scope = TESMAR_TRY(selected_scope(session));
  auto cell = TESMAR_TRY(load_cell_state(paths.local_cell));
  const CloudDeploymentRecord deployment = TESMAR_TRY(latest_deployment_for_lineage(cell.deployments, command.lineage));
  if (deployment.verification_status != CloudPackageVerificationStatus::Passed) {
    return std::unexpected(cloud_error("package " + deployment.package_digest + " is not verified for promotion"));
  }
  TESMAR_TRY(ensure_cloud_deployment_compatibility(deployment, "activate"));
  const bool live = is_live_session(session.management_plane_url);
  if (live) {
    const AppSnapshot snapshot =
        TESMAR_TRY(AppSnapshot::load_with_redaction_mode(app_dir, RedactionMode::ResolveCredentials));
    TESMAR_TRY(provision_live_managed_effect_credentials(session, deployment, snapshot.manifest.manifest()));
    TESMAR_TRY(publish_live_deployment(session, deployment, app_dir / deployment.package_artifact,
                                       app_dir / deployment.verification_bundle, true));
  }
  cell.live_activation = build_cloud_activation(session, scope, command.lineage, cell, deployment);
  TESMAR_TRY(write_json(paths.local_cell, cell));
  return CloudPromoteReceipt{std::string(live ? kLiveCloudManagementVersion : kLocalCloudCellVersion), session.provider,
                             *cell.live_activation};
}

}  // namespace tesmar::cli::app::cloud
