// The Studio reads of the server core that need no worldview: the agent reports and the Studio
// event stream (the job registry's event log as one finite batch of server-sent events).
#include "cli/app/agent_inspection.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/server.hpp"

namespace tesmar::cli::serve {

HandlerResult handle_studio_agents(RequestContext& ctx, const std::optional<std::string>& agent_id) {
  // The path segment is taken as received: "a%2Eb" names the agent "a%2Eb".
  if (agent_id) return write_command_response(ctx, app::execute_agent_inspect_command(ctx.state.app_dir, *agent_id));
  return write_command_response(ctx, app::execute_agent_list_command(ctx.state.app_dir));
}

HandlerResult handle_studio_event_stream(RequestContext& ctx) {
  const auto& query = ctx.query_optional();
  auto resume = event_resume_from_request(ctx.request, query);
  if (!resume) return std::unexpected(resume.error());
  // The Studio log numbers its own events; an observation head means nothing to it.
  if (resume->kind == EventResumePoint::Kind::AfterHead) {
    return std::unexpected(
        invalid_query_parameter("since", "head:*", "since_event or Last-Event-ID for Studio events"));
  }
  auto limit = event_limit_from_query(query);
  if (!limit) return std::unexpected(limit.error());
  std::vector<SseEvent> events;
  for (auto& entry : ctx.state.jobs->events_after(resume->value, *limit)) {
    events.push_back(SseEvent{entry.sequence, std::move(entry.event_type), std::move(entry.data)});
  }
  return write_sse_response(ctx, events);
}

void add_studio_read_routes(RouteTable& table) {
  table.add(RouteGroup::Query, "GET", "/v1/agents",
            [](RequestContext& ctx) { return handle_studio_agents(ctx, std::nullopt); });
  table.add(RouteGroup::Query, "GET", "/v1/agents/{agent_id}",
            [](RequestContext& ctx) { return handle_studio_agents(ctx, ctx.param(0)); });
  table.add(RouteGroup::Query, "GET", "/v1/events", handle_studio_event_stream);
}

}  // namespace tesmar::cli::serve
