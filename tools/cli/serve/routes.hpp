// The route handlers of the server core and of the lineage and observation API, and the
// registration of every route into the server's route table. Each handler follows the handler
// contract of request_context.hpp; the path parameters are in `ctx.params`, in path order.
#pragma once

#include <memory>
#include <optional>

#include "cli/serve/request_context.hpp"
#include "cli/serve/request_types.hpp"
#include "cli/serve/router.hpp"
#include "core/json/json.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::serve {

// The table of every route the server serves.
std::shared_ptr<const RouteTable> default_route_table();
// The routes of the server core: Studio jobs, actor context, projections, the telemetry spool and
// the Studio reads that need no worldview.
void add_core_routes(RouteTable& table);
// The lineage and observation API.
void add_lineage_routes(RouteTable& table);
// The Studio jobs: replay, verify, effect reconciliation and the evaluation package export.
void add_studio_job_routes(RouteTable& table);
// The Studio reads that need no worldview: agents and the Studio event stream.
void add_studio_read_routes(RouteTable& table);

// Server core.
HandlerResult handle_studio_job(RequestContext& ctx);
HandlerResult handle_studio_job_cancel(RequestContext& ctx);
HandlerResult handle_actor_context(RequestContext& ctx);
HandlerResult handle_studio_projections(RequestContext& ctx, const std::optional<std::string>& projection);
// The agent list, or one agent's report (the id as received, not percent-decoded).
HandlerResult handle_studio_agents(RequestContext& ctx, const std::optional<std::string>& agent_id);
// The Studio event log after the resume point, at most `limit` events; a head resume is refused.
HandlerResult handle_studio_event_stream(RequestContext& ctx);

// Studio jobs: each answers 202 with the finished job record, or the command's mapped error
// with the failed record.
HandlerResult handle_studio_replay(RequestContext& ctx, HttpStudioReplayRequest body);
HandlerResult handle_studio_verify(RequestContext& ctx, HttpStudioVerifyRequest body);
HandlerResult handle_studio_reconcile_effect(RequestContext& ctx, HttpStudioReconcileRequest body);
HandlerResult handle_studio_export_evaluation_package(RequestContext& ctx);

// Lineages and runs.
HandlerResult handle_list_lineages(RequestContext& ctx);
HandlerResult handle_create_lineage(RequestContext& ctx, HttpCreateLineageRequest body);
HandlerResult handle_get_lineage(RequestContext& ctx);
HandlerResult handle_fork_lineage(RequestContext& ctx, HttpForkLineageRequest body);
HandlerResult handle_lineage_status(RequestContext& ctx);
HandlerResult handle_lineage_activation(RequestContext& ctx);
HandlerResult handle_activation_promote(RequestContext& ctx, HttpActivationRequest body);
HandlerResult handle_run(RequestContext& ctx, HttpRunRequest body);
HandlerResult handle_lineage_runs(RequestContext& ctx);
HandlerResult handle_lineage_run(RequestContext& ctx);

// Observations.
HandlerResult handle_observation_append(RequestContext& ctx, core::json::Value body);
HandlerResult handle_observation_preview(RequestContext& ctx, core::json::Value body);
HandlerResult handle_observation_catalog(RequestContext& ctx);
HandlerResult handle_observe(RequestContext& ctx, HttpObserveRequest body);
HandlerResult handle_observation_batch(RequestContext& ctx, HttpObservationBatchRequest body);
HandlerResult handle_webhook_delivery(RequestContext& ctx, HttpWebhookDeliveryRequest body);
HandlerResult handle_chat_message(RequestContext& ctx, HttpChatMessageRequest body);

// Lineage reads.
HandlerResult handle_lineage_facts(RequestContext& ctx);
HandlerResult handle_lineage_intents(RequestContext& ctx);
HandlerResult handle_lineage_effects(RequestContext& ctx);
HandlerResult handle_lineage_provenance(RequestContext& ctx);
HandlerResult handle_lineage_observations(RequestContext& ctx);
HandlerResult handle_lineage_event_stream(RequestContext& ctx);
// Whether a stored event passes the request's "event_type" and "relation" filters.
bool lineage_event_matches_filters(const shell::store::LineageEventRecord& event,
                                   const std::optional<http::QueryParams>& query);

// The refusal shared by every live append that carries its own time.
inline constexpr std::string_view kSystemTimeForbidden =
    "Live append requests cannot set system observed_at or legacy top-level timestamp; Tesmar assigns observed_at "
    "at append.";
HandlerResult write_system_time_forbidden(RequestContext& ctx);

}  // namespace tesmar::cli::serve
