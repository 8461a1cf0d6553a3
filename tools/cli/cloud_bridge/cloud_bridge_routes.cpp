#include "cli/cloud_bridge/cloud_bridge_routes.hpp"

#include "cli/cloud_bridge/hosted_append.hpp"
#include "cli/serve/routes.hpp"
#include "cli/workbench/workbench_routes.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using serve::BodyMode;
using serve::RouteGroup;

template <class Body, class Handler>
void add_post(serve::RouteTable& table, std::string_view path, BodyMode mode,
              const std::shared_ptr<const CloudCommands>& commands, Handler handler) {
  table.add_with_body<Body>(RouteGroup::Router, "POST", path, mode,
                            [commands, handler](RequestContext& ctx, Body body) -> HandlerResult {
                              return handler(ctx, *commands, std::move(body));
                            });
}

template <class Handler>
void add_plain(serve::RouteTable& table, RouteGroup group, std::string method, std::string_view path,
               const std::shared_ptr<const CloudCommands>& commands, Handler handler) {
  table.add(group, std::move(method), path,
            [commands, handler](RequestContext& ctx) -> HandlerResult { return handler(ctx, *commands); });
}

}  // namespace

void add_cloud_bridge_routes(serve::RouteTable& table, std::shared_ptr<const CloudCommands> commands) {
  // The browser comes back from the identity provider without the server's bearer token.
  add_plain(table, RouteGroup::BeforeToken, "GET", "/v1/cloud/login/callback", commands,
            handle_studio_cloud_login_callback);
  add_plain(table, RouteGroup::Query, "GET", "/v1/cloud/auth", commands, handle_studio_cloud_auth);
  add_plain(table, RouteGroup::Query, "GET", "/v1/cloud/status", commands, handle_studio_cloud_status);
  // Sign-out ignores any body.
  add_plain(table, RouteGroup::Router, "POST", "/v1/cloud/sign-out", commands, handle_studio_cloud_sign_out);

  add_post<HttpStudioCloudLoginRequest>(table, "/v1/cloud/login", BodyMode::DefaultIfEmpty, commands,
                                        handle_studio_cloud_login);
  add_post<HttpStudioCloudLoginCompleteRequest>(table, "/v1/cloud/login/complete", BodyMode::DefaultIfEmpty, commands,
                                                handle_studio_cloud_login_complete);
  add_post<HttpStudioCloudMagicAuthStartRequest>(table, "/v1/cloud/magic-auth/start", BodyMode::Required, commands,
                                                 handle_studio_cloud_magic_auth_start);
  add_post<HttpStudioCloudMagicAuthCompleteRequest>(table, "/v1/cloud/magic-auth/complete", BodyMode::Required,
                                                    commands, handle_studio_cloud_magic_auth_complete);
  add_post<HttpStudioCloudSelectRequest>(table, "/v1/cloud/select", BodyMode::Required, commands,
                                         handle_studio_cloud_select);

  add_post<HttpStudioCloudLineageRequest>(table, "/v1/cloud/deploy", BodyMode::DefaultIfEmpty, commands,
                                          handle_studio_cloud_deploy);
  add_post<HttpStudioCloudLineageRequest>(table, "/v1/cloud/promote", BodyMode::DefaultIfEmpty, commands,
                                          handle_studio_cloud_promote);
  add_post<HttpStudioCloudLifecycleRequest>(table, "/v1/cloud/pause", BodyMode::DefaultIfEmpty, commands,
                                            handle_studio_cloud_pause);
  add_post<HttpStudioCloudLifecycleRequest>(table, "/v1/cloud/archive", BodyMode::DefaultIfEmpty, commands,
                                            handle_studio_cloud_archive);
  add_post<HttpStudioCloudLifecycleRequest>(table, "/v1/cloud/rollback", BodyMode::DefaultIfEmpty, commands,
                                            handle_studio_cloud_rollback);

  add_post<HttpStudioCloudPublishRequest>(table, "/v1/cloud/publish", BodyMode::Required, commands,
                                          handle_studio_cloud_publish);

  add_plain(table, RouteGroup::Router, "GET", "/v1/observations/targets/cloud", commands,
            handle_cloud_observation_target);
  // The append route by target kind: hosted lineages here, scenario files to the workbench, every
  // other target to the observation API.
  table.add_with_json_value(
      RouteGroup::Router, "POST", "/v1/observations/append",
      [commands](RequestContext& ctx, core::json::Value body) -> HandlerResult {
        const core::json::Value* target = body.is_object() ? body.find("target") : nullptr;
        const core::json::Value* kind = target && target->is_object() ? target->find("target_kind") : nullptr;
        const std::string_view name = kind && kind->is_string() ? std::string_view(kind->as_string()) : "";
        if (name == "cloud_lineage") {
          return handle_cloud_observation_append(ctx, *commands, std::move(body));
        }
        if (name == "scenario_file") {
          return workbench::handle_scenario_observation_append(ctx, std::move(body));
        }
        return serve::handle_observation_append(ctx, std::move(body));
      });
}

}  // namespace tesmar::cli::cloud_bridge
