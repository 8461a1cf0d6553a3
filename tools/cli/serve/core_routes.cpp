// The routes of the server core: Studio jobs, the request's actor context and the projection
// reports.
#include "cli/app/projection_report.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/studio_telemetry.hpp"

namespace tesmar::cli::serve {

using core::json::Object;
using core::json::Value;

HandlerResult handle_studio_job(RequestContext& ctx) {
  const std::string& job_id = ctx.param(0);
  auto job = ctx.state.jobs->job(job_id);
  if (!job) return write_error_response(ctx, 404, "job.not_found", "Studio job '" + job_id + "' was not found");
  return write_json_response(ctx, 200, *job);
}

HandlerResult handle_studio_job_cancel(RequestContext& ctx) {
  const std::string& job_id = ctx.param(0);
  std::string reason = "cancelled by Studio client";
  if (!ctx.request.body.empty()) {
    auto body = parse_json_body<HttpCancelStudioJobRequest>(ctx.request.body);
    if (!body) return std::unexpected(body.error());
    if (body->reason) reason = *body->reason;
  }
  auto job = ctx.state.jobs->cancel_job(job_id, reason);
  if (!job) return write_error_response(ctx, 404, "job.not_found", "Studio job '" + job_id + "' was not found");
  return write_json_response(ctx, 200, *job);
}

HandlerResult handle_actor_context(RequestContext& ctx) {
  // Shows whom the headers claim to be; nothing here is verified or grants anything.
  auto actor = resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
  if (!actor) return std::unexpected(actor.error());
  Object body;
  body.emplace("actor_context", to_json_value(*actor));
  return write_json_response(ctx, 200, Value(std::move(body)));
}

HandlerResult handle_studio_projections(RequestContext& ctx, const std::optional<std::string>& projection) {
  auto report = projection ? app::execute_projection_inspect_command(ctx.state.app_dir, *projection)
                           : app::execute_projection_list_command(ctx.state.app_dir);
  return write_command_response(ctx, report);
}

void add_core_routes(RouteTable& table) {
  table.add(RouteGroup::Router, "POST", "/v1/jobs/{job_id}/cancel", handle_studio_job_cancel);
  table.add(RouteGroup::Query, "GET", "/v1/projections",
            [](RequestContext& ctx) { return handle_studio_projections(ctx, std::nullopt); });
  table.add(RouteGroup::Query, "GET", "/v1/projections/{projection}",
            [](RequestContext& ctx) { return handle_studio_projections(ctx, ctx.param(0)); });
  table.add(RouteGroup::Query, "GET", "/v1/actor-context", handle_actor_context);
  table.add(RouteGroup::Query, "GET", "/v1/jobs/{job_id}", handle_studio_job);
  add_studio_telemetry_routes(table);
  add_studio_read_routes(table);
}

void add_lineage_routes(RouteTable& table) {
  using G = RouteGroup;
  table.add_with_body<HttpActivationRequest>(G::Router, "PUT", "/v1/lineages/{lineage_id}/activation",
                                             BodyMode::Required, handle_activation_promote);
  table.add_with_body<HttpCreateLineageRequest>(G::Router, "POST", "/v1/lineages", BodyMode::Required,
                                                handle_create_lineage);
  table.add_with_json_value(G::Router, "POST", "/v1/observations/append", handle_observation_append);
  table.add_with_json_value(G::Router, "POST", "/v1/observations/preview", handle_observation_preview);
  table.add_with_body<HttpRunRequest>(G::Router, "POST", "/v1/lineages/{lineage_id}/run", BodyMode::Required,
                                      handle_run);
  table.add_with_body<HttpForkLineageRequest>(G::Router, "POST", "/v1/lineages/{lineage_id}/forks", BodyMode::Required,
                                              handle_fork_lineage);
  table.add_with_body<HttpObserveRequest>(G::Router, "POST", "/v1/lineages/{lineage_id}/observations",
                                          BodyMode::Required, handle_observe);
  table.add_with_body<HttpObservationBatchRequest>(G::Router, "POST", "/v1/lineages/{lineage_id}/observation-batches",
                                                   BodyMode::Required, handle_observation_batch);
  table.add_with_body<HttpWebhookDeliveryRequest>(G::Router, "POST", "/v1/adapters/webhooks/{webhook_id}/deliveries",
                                                  BodyMode::Required, handle_webhook_delivery);
  table.add_with_body<HttpChatMessageRequest>(G::Router, "POST", "/v1/adapters/chat/sessions/{session_id}/messages",
                                              BodyMode::Required, handle_chat_message);

  table.add(G::Query, "GET", "/v1/observations/catalog", handle_observation_catalog);
  table.add(G::Query, "GET", "/v1/lineages", handle_list_lineages);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}", handle_get_lineage);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/status", handle_lineage_status);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/activation", handle_lineage_activation);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/runs", handle_lineage_runs);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/runs/{run_id}", handle_lineage_run);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/facts", handle_lineage_facts);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/intents", handle_lineage_intents);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/effects", handle_lineage_effects);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/provenance", handle_lineage_provenance);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/observations", handle_lineage_observations);
  table.add(G::Query, "GET", "/v1/lineages/{lineage_id}/events", handle_lineage_event_stream);
}

std::shared_ptr<const RouteTable> default_route_table() {
  static const std::shared_ptr<const RouteTable> kTable = [] {
    auto table = std::make_shared<RouteTable>();
    add_core_routes(*table);
    add_lineage_routes(*table);
    add_studio_job_routes(*table);
    return table;
  }();
  return kTable;
}

}  // namespace tesmar::cli::serve
