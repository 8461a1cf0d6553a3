#include "cli/cloud/replay_export.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "cli/app/artifact_files.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/cloud/client.hpp"
#include "cli/cloud/hosted_export.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/time/timestamp.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::cli::app::cloud {

void CloudReplayExportReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("lineage_id", lineage_id);
  w.member("runtime_endpoint", runtime_endpoint);
  w.member("export_artifact", export_artifact);
  w.member("hosted_export_digest", hosted_export_digest);
  w.key("local_replay_verified");
  w.boolean(local_replay_verified);
  w.member("local_replay_role", local_replay_role);
  w.member("runtime_role", runtime_role);
  w.member("evaluator_component_digest", evaluator_component_digest);
  w.member("evaluator_wit_digest", evaluator_wit_digest);
  w.member("component_abi_version", component_abi_version);
  w.member("runtime_profile_digest", runtime_profile_digest);
  w.key("hosted_authority_verified");
  w.boolean(hosted_authority_verified);
  w.member("verified_at", verified_at);
  w.end_object();
}

void CloudVerifyStatusReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("package_digest", package_digest);
  w.member("status", status);
  w.member("verification_bundle", verification_bundle);
  w.member("checked_at", checked_at);
  w.end_object();
}

std::expected<CloudReplayExportReceipt, AppCommandError> execute_cloud_replay_export_command(
    const std::filesystem::path& start, const CloudReplayExportCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(app_dir.error());
  const CloudPaths paths = cloud_paths(*app_dir);
  auto session = load_session(paths.session);
  if (!session) return std::unexpected(session.error());
  auto state = load_cell_state(paths.local_cell);
  if (!state) return std::unexpected(state.error());
  auto endpoint = runtime_endpoint(*session);
  if (!endpoint) return std::unexpected(endpoint.error());

  const std::filesystem::path artifact = command.output
                                             ? std::filesystem::path(*command.output)
                                             : *app_dir / "generated" / "verification" / "hosted-export.json";
  if (const auto parent = artifact.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(AppCommandError{AppCommandError::WriteArtifact{parent.string(), ec.message()}});
  }

  const bool live = is_live_session(session->management_plane_url);
  std::string hosted_export_digest;
  std::optional<std::uint64_t> hosted_observation_count;
  if (live) {
    const auto token = optional_runtime_token(command.token, command.token_env);
    if (!token) return std::unexpected(cloud_error(std::string(kRuntimeTokenRequiredMessage)));
    auto document = fetch_live_runtime_export(*endpoint, token, command.lineage);
    if (!document) return std::unexpected(document.error());
    if (const core::json::Value* observations = document->is_object() ? document->find("observations") : nullptr;
        observations != nullptr && observations->is_array()) {
      hosted_observation_count = observations->as_array().size();
    }
    if (auto written = write_json_artifact(artifact, *document); !written) return std::unexpected(written.error());
    hosted_export_digest = json_string_or(*document, "hosted_export_digest", "sha256:unreported");
  } else {
    CloudExportCommand exported{command.lineage, artifact.string()};
    auto receipt = execute_cloud_export_command(start, exported);
    if (!receipt) return std::unexpected(receipt.error());
    hosted_export_digest = receipt->migration_package_digest;
  }

  auto snapshot = AppSnapshot::load_with_redaction_mode(*app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto verification = snapshot->verify(std::nullopt, std::nullopt);
  if (!verification) return std::unexpected(verification.error());
  const std::string verified_at = core::time::system_timestamp_utc_millis();

  std::error_code ec;
  const std::filesystem::path shown = std::filesystem::weakly_canonical(std::filesystem::absolute(artifact, ec), ec);
  const std::string export_artifact = render_relative_path(*app_dir, ec ? artifact : shown);

  if (live) {
    if (auto deployment = latest_deployment_for_lineage(state->deployments, command.lineage); deployment) {
      if (hosted_observation_count) {
        std::uint64_t& head = state->lineage_heads[command.lineage];
        head = std::max(head, *hosted_observation_count);
      }
      CloudExportReceipt recorded;
      recorded.version = std::string(kLiveCloudManagementVersion);
      recorded.provider = session->provider;
      recorded.lineage_id = command.lineage;
      recorded.package_digest = deployment->package_digest;
      recorded.evaluator_digest = deployment->evaluator_digest;
      recorded.migration_package = export_artifact;
      recorded.migration_package_digest = hosted_export_digest;
      recorded.local_replay_handoff = false;
      recorded.exported_at = verified_at;
      state->exports.push_back(std::move(recorded));
      if (auto written = write_json(paths.local_cell, *state); !written) return std::unexpected(written.error());
    }
  }

  CloudReplayExportReceipt receipt;
  receipt.version = std::string(cloud_receipt_version(session->management_plane_url));
  receipt.provider = session->provider;
  receipt.lineage_id = command.lineage;
  receipt.runtime_endpoint = std::move(*endpoint);
  receipt.export_artifact = export_artifact;
  receipt.hosted_export_digest = std::move(hosted_export_digest);
  receipt.local_replay_verified = verification->passed;
  receipt.evaluator_component_digest = shell::runtime_version::evaluator_component_digest();
  receipt.evaluator_wit_digest = shell::runtime_version::evaluator_wit_digest();
  receipt.verified_at = verified_at;
  return receipt;
}

std::expected<CloudVerifyStatusReceipt, AppCommandError> execute_cloud_verify_status_command(
    const std::filesystem::path& start, const CloudVerifyStatusCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(app_dir.error());
  const CloudPaths paths = cloud_paths(*app_dir);
  auto session = load_session(paths.session);
  if (!session) return std::unexpected(session.error());
  auto state = load_cell_state(paths.local_cell);
  if (!state) return std::unexpected(state.error());

  const CloudDeploymentRecord* chosen = nullptr;
  for (auto it = state->deployments.rbegin(); it != state->deployments.rend(); ++it) {
    if (!command.package_digest || it->package_digest == *command.package_digest) {
      chosen = &*it;
      break;
    }
  }
  if (chosen == nullptr) return std::unexpected(cloud_error("no hosted deployment has been recorded for this app"));
  return CloudVerifyStatusReceipt{std::string(kLocalCloudCellVersion),
                                  session->provider,
                                  chosen->package_digest,
                                  std::string(verification_status_text(chosen->verification_status)),
                                  chosen->verification_bundle,
                                  core::time::system_timestamp_utc_millis()};
}

}  // namespace tesmar::cli::app::cloud
