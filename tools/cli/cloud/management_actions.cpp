#include "cli/cloud/management_actions.hpp"

#include <string>

#include "cli/cloud/client.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using core::json::Object;
using core::json::Value;

bool status_accepts(const Value& answer) {
  const auto& o = answer.as_object();
  auto it = o.find("status");
  if (it == o.end() || !it->second.is_string()) return false;
  const auto& status = it->second.as_string();
  return status == "accepted" || status == "archived" || status == "paused" || status == "rollback_requested";
}

}  // namespace

std::expected<void, AppCommandError> post_live_management_action(const CloudSession& session, std::string_view route,
                                                                 const Object& body) {
  const std::string r(route);
  CloudHttpRequest request;
  request.method = "POST";
  request.url = without_trailing_slashes(session.management_plane_url) + r;
  request.body = core::json::write_compact(Value(body));
  request.bearer = session.session_token_digest;
  auto answer = cloud_http_exchange(request);
  if (!answer)
    return std::unexpected(cloud_error("live management lifecycle action failed for " + r + ": " + answer.error()));
  const std::string status = std::to_string(answer->status);
  if (answer->status >= 400) {
    return std::unexpected(cloud_error("live management lifecycle action returned HTTP " + status + " for " + r + ": " +
                                       quoted_body(answer->body, {session.session_token_digest})));
  }
  if (answer->status != 202) {
    return std::unexpected(cloud_error("live management lifecycle action returned HTTP " + status + " for " + r));
  }
  auto parsed = core::json::parse(answer->body, {core::json::DuplicateKeys::LaterWins});
  if (!parsed) {
    return std::unexpected(cloud_error("failed to decode live management lifecycle response for " + r + ": " +
                                       core::json::message(parsed.error())));
  }
  if (!parsed->is_object() || !status_accepts(*parsed)) {
    return std::unexpected(cloud_error("live management lifecycle response for " + r + " was not accepted"));
  }
  return {};
}

std::expected<void, AppCommandError> post_live_deployment_lifecycle(const CloudSession& session,
                                                                    std::string_view action,
                                                                    const CloudActivationRecord& activation,
                                                                    std::string_view reason) {
  Object body;
  body.emplace("action", std::string(action));
  body.emplace("activation_epoch", activation.activation_epoch);
  body.emplace("activation_identity", activation.activation_identity);
  body.emplace("app_id", activation.app_id);
  body.emplace("environment_id", activation.environment_id);
  body.emplace("evaluator_digest", activation.evaluator_digest);
  body.emplace("lineage_id", activation.lineage_id);
  body.emplace("organization_id", session.organization_id);
  body.emplace("package_digest", activation.package_digest);
  body.emplace("project_id", activation.project_id);
  body.emplace("reason", std::string(reason));
  return post_live_management_action(session, "/api/v0/deployments/lifecycle", body);
}

std::expected<void, AppCommandError> post_live_incident_rollback(const CloudSession& session,
                                                                 const CloudDeploymentRecord& deployment,
                                                                 std::string_view reason) {
  Object body;
  body.emplace("app_id", deployment.app_id);
  body.emplace("environment_id", deployment.environment_id);
  body.emplace("lineage_id", deployment.lineage_id);
  body.emplace("organization_id", session.organization_id);
  body.emplace("project_id", deployment.project_id);
  body.emplace("reason", std::string(reason));
  body.emplace("rollback_to_evaluator_digest", deployment.evaluator_digest);
  body.emplace("rollback_to_package_digest", deployment.package_digest);
  return post_live_management_action(session, "/api/v0/ops/rollback", body);
}

}  // namespace tesmar::cli::app::cloud
