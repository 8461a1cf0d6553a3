// Management-plane action requests: a JSON object posted to a route of the live management plane
// (the session's bearer credential), answered 202 with an object whose `status` accepts it. The
// lifecycle commands (pause, archive, rollback) send theirs before they change the local cell.
// Callers check that the session is live; nothing here retries or writes locally.
#pragma once

#include <expected>
#include <string_view>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/deployment_records.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::app::cloud {

// Accepts a 202 whose `status` is "accepted", "archived", "paused" or "rollback_requested".
// Errors name the route: "live management lifecycle action failed for {route}: {e}", "... returned
// HTTP {status} for {route}: {body}", "... returned HTTP {status} for {route}", "failed to read/
// decode live management lifecycle response for {route}: {e}", "live management lifecycle response
// for {route} was not accepted".
std::expected<void, AppCommandError> post_live_management_action(const CloudSession& session, std::string_view route,
                                                                 const core::json::Object& body);

// "/api/v0/deployments/lifecycle" with the action ("pause" or "archive") and the activation's ids.
std::expected<void, AppCommandError> post_live_deployment_lifecycle(const CloudSession& session,
                                                                    std::string_view action,
                                                                    const CloudActivationRecord& activation,
                                                                    std::string_view reason);

// "/api/v0/ops/rollback" naming the deployment rolled back to.
std::expected<void, AppCommandError> post_live_incident_rollback(const CloudSession& session,
                                                                 const CloudDeploymentRecord& deployment,
                                                                 std::string_view reason);

}  // namespace tesmar::cli::app::cloud
