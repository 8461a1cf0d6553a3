// The development server's cloud bridge: the routes through which the Studio reaches the hosted
// cloud (browser, device, e-mail code and local-fixture sign-in with the loopback callback,
// account state, hosted status, selection, sign-out, the lifecycle jobs, the staged publish job,
// the hosted append target), each running cloud commands for the served app directory on the
// request's own thread and answering once. The engine's route table registers them through
// `add_cloud_bridge_routes`; the hosted worldview reads the other route sets build on are in
// hosted_*.hpp. Cloud commands come from the table handed in (cloud_commands.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/cloud_bridge/cloud_commands.hpp"
#include "cli/cloud_bridge/cloud_requests.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/serve/router.hpp"

namespace tesmar::cli::cloud_bridge {

// The built-in public management plane, used when nothing else names one.
inline constexpr std::string_view kPublicManagementPlaneUrl = "https://cloud.tesmar.dev";
inline constexpr std::string_view kLocalManagementPlaneUrl = "local://tesmar-management";

// The requested address (trimmed, when not blank), else TESMAR_MANAGEMENT_URL, else
// TESMAR_LIVE_MANAGEMENT_URL, else the local pseudo address when the fixture is allowed, else
// the public one.
std::string resolve_studio_management_plane_url(const std::optional<std::string>& requested,
                                                bool local_fixture_allowed);

void add_cloud_bridge_routes(serve::RouteTable& table, std::shared_ptr<const CloudCommands> commands);

using serve::HandlerResult;
using serve::RequestContext;

// Sign-in and account.
HandlerResult handle_studio_cloud_login(RequestContext& ctx, const CloudCommands& c, HttpStudioCloudLoginRequest body);
HandlerResult handle_studio_cloud_login_callback(RequestContext& ctx, const CloudCommands& c);
HandlerResult handle_studio_cloud_login_complete(RequestContext& ctx, const CloudCommands& c,
                                                 HttpStudioCloudLoginCompleteRequest body);
HandlerResult handle_studio_cloud_magic_auth_start(RequestContext& ctx, const CloudCommands& c,
                                                   HttpStudioCloudMagicAuthStartRequest body);
HandlerResult handle_studio_cloud_magic_auth_complete(RequestContext& ctx, const CloudCommands& c,
                                                      HttpStudioCloudMagicAuthCompleteRequest body);
HandlerResult handle_studio_cloud_auth(RequestContext& ctx, const CloudCommands& c);
HandlerResult handle_studio_cloud_status(RequestContext& ctx, const CloudCommands& c);
HandlerResult handle_studio_cloud_select(RequestContext& ctx, const CloudCommands& c,
                                         HttpStudioCloudSelectRequest body);
HandlerResult handle_studio_cloud_sign_out(RequestContext& ctx, const CloudCommands& c);

// Lifecycle jobs: 202 with the finished job, or the mapped error with the failed job.
HandlerResult handle_studio_cloud_deploy(RequestContext& ctx, const CloudCommands& c,
                                         HttpStudioCloudLineageRequest body);
HandlerResult handle_studio_cloud_promote(RequestContext& ctx, const CloudCommands& c,
                                          HttpStudioCloudLineageRequest body);
HandlerResult handle_studio_cloud_pause(RequestContext& ctx, const CloudCommands& c,
                                        HttpStudioCloudLifecycleRequest body);
HandlerResult handle_studio_cloud_archive(RequestContext& ctx, const CloudCommands& c,
                                          HttpStudioCloudLifecycleRequest body);
HandlerResult handle_studio_cloud_rollback(RequestContext& ctx, const CloudCommands& c,
                                           HttpStudioCloudLifecycleRequest body);

// The staged publish job.
HandlerResult handle_studio_cloud_publish(RequestContext& ctx, const CloudCommands& c,
                                          HttpStudioCloudPublishRequest body);

}  // namespace tesmar::cli::cloud_bridge
