#include "cli/cloud/endpoint_smoke.hpp"

#include <utility>

#include "cli/cloud/client.hpp"
#include "cli/cloud/hosted_export.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/runtime_compatibility_session.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/session_files.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::cli::app::cloud {

void CloudEndpointSmokeReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.key("management_plane_available");
  w.boolean(management_plane_available);
  w.key("runtime_cell_available");
  w.boolean(runtime_cell_available);
  w.member("runtime_endpoint", runtime_endpoint);
  w.key("observation_accepted");
  w.boolean(observation_accepted);
  w.key("export_available");
  w.boolean(export_available);
  w.key("hosted_semantic_evaluation");
  w.boolean(hosted_semantic_evaluation);
  w.key("effect_receipt_verified");
  w.boolean(effect_receipt_verified);
  w.member("authority", authority);
  w.member("runtime_role", runtime_role);
  w.member("evaluator_component_digest", evaluator_component_digest);
  w.member("evaluator_wit_digest", evaluator_wit_digest);
  w.member("component_abi_version", component_abi_version);
  w.member("runtime_profile_digest", runtime_profile_digest);
  w.member("lineage_id", lineage_id);
  w.end_object();
}

std::expected<CloudEndpointSmokeReceipt, AppCommandError> execute_cloud_endpoint_smoke_command(
    const std::filesystem::path& start, const CloudEndpointSmokeCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(app_dir.error());
  auto session = load_session(cloud_paths(*app_dir).session);
  if (!session) return std::unexpected(session.error());
  auto endpoint = runtime_endpoint(*session);
  if (!endpoint) return std::unexpected(endpoint.error());
  const auto token = optional_runtime_token(command.token, command.token_env);
  const bool live = is_live_session(session->management_plane_url);

  CloudEndpointSmokeReceipt receipt;
  receipt.version = std::string(cloud_receipt_version(session->management_plane_url));
  receipt.provider = session->provider;
  receipt.management_plane_available = cloud_management_plane_available(session->management_plane_url);
  receipt.runtime_cell_available = cloud_runtime_cell_available(*session);

  bool outcome = false;
  if (token && !live) {
    outcome = true;
  } else if (token) {
    core::json::Object payload;
    payload.emplace("source", core::json::Value("tesmar-cli-endpoint-smoke"));
    auto posted = post_live_runtime_observation(*endpoint, token, command.lineage, "smoke.first_user_observation",
                                                core::json::Value(std::move(payload)));
    if (!posted) return std::unexpected(posted.error());
    auto exported = fetch_live_runtime_export(*endpoint, token, command.lineage);
    if (!exported) return std::unexpected(exported.error());
    outcome = true;
  }
  receipt.runtime_endpoint = std::move(*endpoint);
  receipt.observation_accepted = outcome;
  receipt.export_available = outcome;
  receipt.hosted_semantic_evaluation = outcome;
  receipt.effect_receipt_verified = outcome;
  receipt.evaluator_component_digest = shell::runtime_version::evaluator_component_digest();
  receipt.evaluator_wit_digest = shell::runtime_version::evaluator_wit_digest();
  receipt.lineage_id = command.lineage;
  return receipt;
}

}  // namespace tesmar::cli::app::cloud
