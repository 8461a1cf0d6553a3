#include "cli/cloud/status.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "cli/cloud/client.hpp"
#include "cli/cloud/effect_broker.hpp"
#include "cli/cloud/hosted_export.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/runtime_compatibility_session.hpp"
#include "cli/cloud/session_files.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::app::cloud {
namespace {

void optional_text(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

template <class R>
void optional_record(core::json::Writer& w, std::string_view key, const std::optional<R>& value) {
  w.key(key);
  if (value) {
    value->write_json(w);
  } else {
    w.null();
  }
}

bool text_is(const core::json::Value& object, std::string_view key, std::string_view want) {
  const core::json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v != nullptr && v->is_string() && v->as_string() == want;
}

// The observation classes that the manifest's intent bindings name as effect outcomes.
std::expected<std::set<std::string>, AppCommandError> effect_result_kinds(const std::filesystem::path& app_dir) {
  auto loaded = shell::manifest::LoadedManifest::load(app_dir.string());
  if (!loaded)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(loaded.error())}});
  const auto& manifest = loaded->manifest();
  std::set<std::string> kinds;
  for (const auto& [relation, binding] : manifest.capabilities.intents) {
    auto resolved = shell::capabilities::resolve_intent_capability_binding_with_retry_policies(
        manifest.capabilities, manifest.retry_policies, relation);
    if (!resolved) {
      return std::unexpected(
          AppCommandError{AppCommandError::Capability{shell::capabilities::message(resolved.error())}});
    }
    if (resolved->result_kind) kinds.insert(*resolved->result_kind);
  }
  return kinds;
}

bool matches_activation(const CloudDeploymentRecord& d, const CloudActivationRecord& a) {
  return a.project_id == d.project_id && a.app_id == d.app_id && a.environment_id == d.environment_id &&
         a.lineage_id == d.lineage_id && a.evaluator_digest == d.evaluator_digest &&
         a.package_digest == d.package_digest;
}

// Whether a later summary of the same (project, app, environment, lineage) replaces an earlier one.
bool later_summary_wins(const CloudDeploymentStatusSummary& existing, const CloudDeploymentStatusSummary& next) {
  if (existing.active_activation && !next.active_activation) return false;
  if (existing.active_activation == next.active_activation && existing.activation_epoch && next.activation_epoch &&
      *next.activation_epoch < *existing.activation_epoch) {
    return false;
  }
  return true;
}

}  // namespace

std::uint64_t executed_hosted_effect_count(const std::vector<core::json::Value>& effects) {
  std::uint64_t count = 0;
  for (const core::json::Value& effect : effects) {
    const core::json::Value* io = effect.is_object() ? effect.find("external_io_attempted") : nullptr;
    if (text_is(effect, "status", "succeeded") || text_is(effect, "attempt_state", "succeeded") ||
        (io != nullptr && io->is_bool() && io->as_bool())) {
      ++count;
    }
  }
  return count;
}

void CloudDeploymentStatusSummary::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("project_id", project_id);
  w.member("app_id", app_id);
  w.member("environment_id", environment_id);
  w.member("lineage_id", lineage_id);
  w.member("version", version);
  w.member("lifecycle_status", lifecycle_status);
  w.key("active_activation");
  w.boolean(active_activation);
  w.key("activation_epoch");
  if (activation_epoch) {
    w.unsigned_integer(*activation_epoch);
  } else {
    w.null();
  }
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  w.member("runtime_role", runtime_role);
  w.member("evaluator_component_digest", evaluator_component_digest);
  w.member("evaluator_wit_digest", evaluator_wit_digest);
  w.member("component_abi_version", component_abi_version);
  w.member("runtime_profile_digest", runtime_profile_digest);
  w.member("compatibility_status", compatibility_status);
  w.key("runtime_compatibility");
  runtime_compatibility.write_json(w);
  w.member("health", health);
  w.member("deployed_at", deployed_at);
  optional_text(w, "last_activity_at", last_activity_at);
  w.key("metrics");
  metrics.write_json(w);
  w.end_object();
}

void CloudStatusReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.key("management_plane_available");
  w.boolean(management_plane_available);
  w.key("runtime_cell_available");
  w.boolean(runtime_cell_available);
  w.key("managed_cloud_v1_readiness");
  managed_cloud_v1_readiness.write_json(w);
  w.key("runtime_compatibility");
  runtime_compatibility.write_json(w);
  optional_text(w, "selected_project", selected_project);
  optional_text(w, "selected_app", selected_app);
  optional_text(w, "selected_environment", selected_environment);
  w.key("deployments");
  w.begin_array();
  for (const auto& d : deployments) d.write_json(w);
  w.end_array();
  w.key("deployment_summaries");
  w.begin_array();
  for (const auto& s : deployment_summaries) s.write_json(w);
  w.end_array();
  optional_record(w, "latest_deployment", latest_deployment);
  optional_record(w, "live_activation", live_activation);
  optional_record(w, "compatibility_status", compatibility_status);
  w.key("effect_broker");
  effect_broker.write_json(w);
  w.key("metrics");
  metrics.write_json(w);
  w.end_object();
}

std::expected<CloudStatusReceipt, AppCommandError> execute_cloud_status_command(const std::filesystem::path& start) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(app_dir.error());
  const CloudPaths paths = cloud_paths(*app_dir);
  auto session = load_session(paths.session);
  if (!session) return std::unexpected(session.error());
  CloudStatusReceipt receipt;
  receipt.version = std::string(kLocalCloudCellVersion);
  receipt.provider = session->provider;
  if (session->selection) {
    receipt.selected_project = session->selection->project_id;
    receipt.selected_app = session->selection->app_id;
    receipt.selected_environment = session->selection->environment_id;
  }
  auto state = load_cell_state(paths.local_cell);
  if (!state) return std::unexpected(state.error());
  const bool live = is_live_session(session->management_plane_url);
  receipt.management_plane_available = cloud_management_plane_available(session->management_plane_url);
  receipt.runtime_cell_available = cloud_runtime_cell_available(*session);
  const bool m = receipt.management_plane_available;
  const bool c = receipt.runtime_cell_available;

  receipt.effect_broker = cloud_effect_broker_for_cell(*state);
  auto kinds = effect_result_kinds(*app_dir);
  if (!kinds) return std::unexpected(kinds.error());
  if (!state->deployments.empty()) receipt.latest_deployment = state->deployments.back();
  if (state->live_activation) {
    receipt.compatibility_status = state->live_activation->compatibility;
  } else if (receipt.latest_deployment) {
    receipt.compatibility_status = receipt.latest_deployment->compatibility;
  }

  // A lineage whose hosted export cannot be read adds no live effects; nothing is reported.
  std::map<std::string, std::uint64_t> live_effects;
  if (live) {
    std::set<std::string> lineages;
    for (const auto& d : state->deployments) lineages.insert(d.lineage_id);
    if (lineages.empty()) lineages.insert("default");
    for (const auto& lineage : lineages) {
      auto hosted = load_live_hosted_export(*app_dir, lineage);
      if (!hosted) continue;
      if (const std::uint64_t count = executed_hosted_effect_count(hosted->effects); count > 0) {
        live_effects[lineage] = count;
      }
    }
  }
  std::uint64_t all_live_effects = 0;
  for (const auto& [lineage, count] : live_effects) {
    all_live_effects = all_live_effects > UINT64_MAX - count ? UINT64_MAX : all_live_effects + count;
  }

  CloudUsageScope cell_scope;
  cell_scope.compatibility = receipt.compatibility_status ? &*receipt.compatibility_status : nullptr;
  cell_scope.live_effect_count = all_live_effects;
  cell_scope.effect_broker = &receipt.effect_broker;
  cell_scope.effect_result_kinds = &*kinds;
  cell_scope.management_plane_available = m;
  cell_scope.runtime_cell_available = c;
  receipt.metrics = cloud_usage_metrics_for_scope(*state, cell_scope);

  const auto& activation = state->live_activation;
  for (const CloudDeploymentRecord& d : state->deployments) {
    const bool matches = activation && matches_activation(d, *activation);
    const bool active = matches && activation->lifecycle_status == "active";
    const CloudPackageCompatibility& compatibility = active ? activation->compatibility : d.compatibility;
    CloudDeploymentStatusSummary summary;
    summary.project_id = d.project_id;
    summary.app_id = d.app_id;
    summary.environment_id = d.environment_id;
    summary.lineage_id = d.lineage_id;
    summary.version = d.schema_version;
    summary.lifecycle_status = d.lifecycle_status;
    summary.active_activation = active;
    if (matches) summary.activation_epoch = activation->activation_epoch;
    summary.evaluator_digest = d.evaluator_digest;
    summary.package_digest = d.package_digest;
    summary.runtime_role = d.runtime_role;
    summary.evaluator_component_digest = d.evaluator_component_digest;
    summary.evaluator_wit_digest = d.evaluator_wit_digest;
    summary.component_abi_version = d.component_abi_version;
    summary.runtime_profile_digest = d.runtime_profile_digest;
    summary.compatibility_status = compatibility.status;
    summary.runtime_compatibility = active ? activation->runtime_compatibility : d.runtime_compatibility;
    CloudUsageScope scope;
    scope.lineage_id = d.lineage_id;
    scope.compatibility = &compatibility;
    const auto effects = live_effects.find(d.lineage_id);
    scope.live_effect_count = effects == live_effects.end() ? 0 : effects->second;
    scope.effect_broker = &d.effect_broker;
    scope.effect_result_kinds = &*kinds;
    scope.management_plane_available = m;
    scope.runtime_cell_available = c;
    summary.metrics = cloud_usage_metrics_for_scope(*state, scope);
    summary.health = cloud_runtime_health(d.effect_broker.reconcile_required_count,
                                          d.effect_broker.terminal_failure_count, m, c, summary.compatibility_status);
    summary.deployed_at = d.deployed_at;
    summary.last_activity_at = summary.metrics.last_activity_at;

    auto existing = std::find_if(receipt.deployment_summaries.begin(), receipt.deployment_summaries.end(),
                                 [&](const CloudDeploymentStatusSummary& s) {
                                   return s.project_id == summary.project_id && s.app_id == summary.app_id &&
                                          s.environment_id == summary.environment_id &&
                                          s.lineage_id == summary.lineage_id;
                                 });
    if (existing == receipt.deployment_summaries.end()) {
      receipt.deployment_summaries.push_back(std::move(summary));
    } else if (later_summary_wins(*existing, summary)) {
      *existing = std::move(summary);
    }
  }

  if (live) {
    const std::string path =
        "/api/v0/managed-cloud/v1/readiness?organization_id=" + percent_encode(session->organization_id);
    auto answer = live_management_json_request(*session, "GET", path, std::nullopt, {200});
    receipt.managed_cloud_v1_readiness =
        answer ? live_readiness_verdict(*answer) : live_readiness_unavailable_verdict(answer.error());
  } else {
    receipt.managed_cloud_v1_readiness = local_readiness_verdict();
  }
  receipt.runtime_compatibility = cloud_runtime_compatibility_for_activation(*session, activation, m, c, {});
  receipt.deployments = state->deployments;
  receipt.live_activation = activation;
  return receipt;
}

}  // namespace tesmar::cli::app::cloud
