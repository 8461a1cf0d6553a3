#include "cli/cloud/lifecycle.hpp"

#include "cli/cloud/client.hpp"
#include "cli/cloud/deployment_gate.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/management_actions.hpp"
#include "cli/cloud/promote.hpp"
#include "core/error/try.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;

struct Loaded {
  CloudPaths paths;
  CloudSession session;
  LocalCloudCellState cell;
};

std::expected<Loaded, AppCommandError> load(const fs::path& start) {
  const fs::path app_dir = TESMAR_TRY(cloud_app_dir(start));
  Loaded l;
  l.paths = cloud_paths(app_dir);
  l.session = TESMAR_TRY(load_session(l.paths.session));
  l.cell = TESMAR_TRY(load_cell_state(l.paths.local_cell));
  return l;
}

CloudLifecycleReceipt from_activation(const CloudActivationRecord& a, std::string reason) {
  CloudLifecycleReceipt r;
  r.project_id = a.project_id;
  r.app_id = a.app_id;
  r.environment_id = a.environment_id;
  r.lineage_id = a.lineage_id;
  r.evaluator_digest = a.evaluator_digest;
  r.package_digest = a.package_digest;
  r.activation_epoch = a.activation_epoch;
  r.activation_identity = a.activation_identity;
  r.lifecycle_status = a.lifecycle_status;
  r.effect_authoritative = a.effect_authoritative;
  r.effect_execution_status = a.effect_execution_status;
  r.effect_broker = a.effect_broker;
  r.reason = std::move(reason);
  return r;
}

// The activation archive tells the plane about when the deployment is not the live one.
CloudActivationRecord transient_activation(const CloudDeploymentRecord& d) {
  CloudActivationRecord a;
  a.project_id = d.project_id;
  a.app_id = d.app_id;
  a.environment_id = d.environment_id;
  a.lineage_id = d.lineage_id;
  a.evaluator_digest = d.evaluator_digest;
  a.package_digest = d.package_digest;
  a.runtime_role = d.runtime_role;
  a.evaluator_component_digest = d.evaluator_component_digest;
  a.evaluator_wit_digest = d.evaluator_wit_digest;
  a.component_abi_version = d.component_abi_version;
  a.runtime_profile_digest = d.runtime_profile_digest;
  a.activation_epoch = 0;
  a.lifecycle_status = d.lifecycle_status;
  a.effect_authoritative = false;
  a.effect_execution_status = "not_live";
  a.effect_broker = d.effect_broker;
  a.compatibility = d.compatibility;
  a.runtime_identity = d.runtime_identity;
  a.runtime_compatibility = d.runtime_compatibility;
  a.promoted_at = d.deployed_at;
  return a;
}

}  // namespace

void CloudLifecycleReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("action", action);
  w.member("project_id", project_id);
  w.member("app_id", app_id);
  w.member("environment_id", environment_id);
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  w.key("activation_epoch");
  if (activation_epoch) {
    w.unsigned_integer(*activation_epoch);
  } else {
    w.null();
  }
  w.key("activation_identity");
  if (activation_identity) {
    w.string(*activation_identity);
  } else {
    w.null();
  }
  w.member("lifecycle_status", lifecycle_status);
  w.key("effect_authoritative");
  w.boolean(effect_authoritative);
  w.member("effect_execution_status", effect_execution_status);
  w.key("effect_broker");
  effect_broker.write_json(w);
  w.member("reason", reason);
  w.key("live_management_handoff");
  w.boolean(live_management_handoff);
  w.member("acted_at", acted_at);
  w.end_object();
}

CloudLifecycleReceipt cloud_lifecycle_receipt(const CloudSession& session, std::string action,
                                              CloudLifecycleReceipt values) {
  const bool live = is_live_session(session.management_plane_url);
  values.version = live ? kLiveCloudManagementVersion : kLocalCloudCellVersion;
  values.provider = session.provider;
  values.action = std::move(action);
  values.live_management_handoff = live;
  values.acted_at = core::time::system_timestamp_utc_millis();
  return values;
}

std::expected<CloudLifecycleReceipt, AppCommandError> execute_cloud_pause_command(const fs::path& start,
                                                                                  const CloudPauseCommand& command) {
  auto l = TESMAR_TRY(load(start));
  if (!l.cell.live_activation) {
    return std::unexpected(cloud_error("no effect-authoritative hosted activation is currently live"));
  }
  auto& live = *l.cell.live_activation;
  if (live.lineage_id != command.lineage || !live.effect_authoritative) {
    return std::unexpected(cloud_error("no effect-authoritative hosted activation is currently live for lineage '" +
                                       command.lineage + "'"));
  }
  const std::string reason = command.reason.value_or("operator_pause");
  if (is_live_session(l.session.management_plane_url)) {
    TESMAR_TRY(post_live_deployment_lifecycle(l.session, "pause", live, reason));
  }
  live.lifecycle_status = "paused";
  live.effect_authoritative = false;
  live.effect_execution_status = "paused";
  TESMAR_TRY(write_json(l.paths.local_cell, l.cell));
  return cloud_lifecycle_receipt(l.session, "pause", from_activation(live, reason));
}

std::expected<CloudLifecycleReceipt, AppCommandError> execute_cloud_archive_command(
    const fs::path& start, const CloudArchiveCommand& command) {
  auto l = TESMAR_TRY(load(start));
  auto& deployments = l.cell.deployments;
  auto target = deployments.rend();
  for (auto it = deployments.rbegin(); it != deployments.rend(); ++it) {
    if (it->lineage_id == command.lineage &&
        (!command.package_digest || it->package_digest == *command.package_digest)) {
      target = it;
      break;
    }
  }
  if (target == deployments.rend()) {
    return std::unexpected(cloud_error("no hosted deployment has been recorded for lineage '" + command.lineage + "'"));
  }
  CloudDeploymentRecord& d = *target;
  const std::string reason = command.reason.value_or("operator_archive");
  const auto& live = l.cell.live_activation;
  const bool matches_live = live && live->lineage_id == d.lineage_id && live->package_digest == d.package_digest &&
                            live->app_id == d.app_id && live->environment_id == d.environment_id;
  if (is_live_session(l.session.management_plane_url)) {
    TESMAR_TRY(
        post_live_deployment_lifecycle(l.session, "archive", matches_live ? *live : transient_activation(d), reason));
  }
  d.lifecycle_status = "archived";
  d.archived_at = core::time::system_timestamp_utc_millis();
  d.archive_reason = reason;
  std::optional<std::uint64_t> epoch;
  std::optional<std::string> identity;
  if (matches_live) {
    epoch = live->activation_epoch;
    identity = live->activation_identity;
    l.cell.live_activation.reset();
  }
  CloudLifecycleReceipt r;
  r.project_id = d.project_id;
  r.app_id = d.app_id;
  r.environment_id = d.environment_id;
  r.lineage_id = d.lineage_id;
  r.evaluator_digest = d.evaluator_digest;
  r.package_digest = d.package_digest;
  r.activation_epoch = epoch;
  r.activation_identity = identity;
  r.lifecycle_status = "archived";
  r.effect_authoritative = false;
  r.effect_execution_status = "archived";
  r.effect_broker = d.effect_broker;
  r.reason = reason;
  TESMAR_TRY(write_json(l.paths.local_cell, l.cell));
  return cloud_lifecycle_receipt(l.session, "archive", std::move(r));
}

std::expected<CloudLifecycleReceipt, AppCommandError> execute_cloud_rollback_command(
    const fs::path& start, const CloudRollbackCommand& command) {
  const fs::path app_dir = TESMAR_TRY(cloud_app_dir(start));
  const CloudPaths paths = cloud_paths(app_dir);
  const CloudSession session = TESMAR_TRY(load_session(paths.session));
  const CloudSelection scope = TESMAR_TRY(selected_scope(session));
  auto cell = TESMAR_TRY(load_cell_state(paths.local_cell));

  const auto& live = cell.live_activation;
  const bool live_same_lineage = live && live->lineage_id == command.lineage;
  const CloudDeploymentRecord* target = nullptr;
  for (auto it = cell.deployments.rbegin(); it != cell.deployments.rend(); ++it) {
    if (it->lineage_id != command.lineage || it->lifecycle_status == "archived") continue;
    if (command.package_digest) {
      if (it->package_digest != *command.package_digest) continue;
    } else if (live_same_lineage && it->package_digest == live->package_digest) {
      continue;
    }
    target = &*it;
    break;
  }
  if (target == nullptr) {
    return std::unexpected(
        cloud_error("no rollback-eligible hosted deployment has been recorded for lineage '" + command.lineage + "'"));
  }
  const CloudDeploymentRecord deployment = *target;
  TESMAR_TRY(ensure_cloud_deployment_compatibility(deployment, "activate"));
  const std::string reason = command.reason.value_or("operator_rollback");
  if (is_live_session(session.management_plane_url)) {
    TESMAR_TRY(post_live_incident_rollback(session, deployment, reason));
  }
  cell.live_activation = build_cloud_activation(session, scope, command.lineage, cell, deployment);
  TESMAR_TRY(write_json(paths.local_cell, cell));
  return cloud_lifecycle_receipt(session, "rollback", from_activation(*cell.live_activation, reason));
}

}  // namespace tesmar::cli::app::cloud
