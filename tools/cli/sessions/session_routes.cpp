#include "cli/sessions/session_routes.hpp"

#include "cli/sessions/activity_sessions.hpp"
#include "cli/sessions/chat_events.hpp"
#include "cli/sessions/chat_message.hpp"
#include "cli/sessions/chat_provenance.hpp"
#include "cli/sessions/chat_transcript.hpp"
#include "cli/sessions/session_auth.hpp"
#include "cli/sessions/session_start.hpp"
#include "cli/sessions/timeline_route.hpp"

namespace tesmar::cli::sessions {

void add_agent_session_routes(serve::RouteTable& table) {
  using G = serve::RouteGroup;
  using serve::BodyMode;
  using serve::RequestContext;
  constexpr std::string_view kSessions = "/v1/agents/{agent}/interfaces/{interface}/sessions";
  const std::string base(kSessions);
  const std::string session = base + "/{session}";

  table.add_with_body<HttpAgentSessionStartRequest>(
      G::Router, "POST", base, BodyMode::DefaultIfEmpty, [](RequestContext& ctx, HttpAgentSessionStartRequest body) {
        return handle_agent_session_create_or_start(ctx, ctx.param(0), ctx.param(1), std::move(body));
      });
  table.add_with_body<HttpAgentSessionStartRequest>(G::Router, "POST", session + "/start", BodyMode::DefaultIfEmpty,
                                                    [](RequestContext& ctx, HttpAgentSessionStartRequest body) {
                                                      return handle_agent_session_start(ctx, ctx.param(0), ctx.param(1),
                                                                                        ctx.param(2), std::move(body));
                                                    });
  table.add_with_body<HttpAgentSessionStartPreviewRequest>(
      G::Router, "POST", session + "/start/preview", BodyMode::DefaultIfEmpty,
      [](RequestContext& ctx, HttpAgentSessionStartPreviewRequest body) {
        return handle_agent_session_start_preview(ctx, ctx.param(0), ctx.param(1), ctx.param(2), std::move(body));
      });
  table.add_with_body<serve::HttpChatMessageRequest>(G::Router, "POST", session + "/messages", BodyMode::Required,
                                                     [](RequestContext& ctx, serve::HttpChatMessageRequest body) {
                                                       return handle_agent_chat_message(ctx, ctx.param(0), ctx.param(1),
                                                                                        ctx.param(2), std::move(body));
                                                     });

  table.add(G::Query, "GET", base,
            [](RequestContext& ctx) { return handle_agent_session_catalog(ctx, ctx.param(0), ctx.param(1)); });
  table.add(G::Query, "GET", session + "/auth", [](RequestContext& ctx) {
    return handle_agent_session_auth(ctx, ctx.param(0), ctx.param(1), ctx.param(2));
  });
  table.add(G::Query, "GET", session + "/lifecycle", [](RequestContext& ctx) {
    return handle_agent_session_lifecycle(ctx, ctx.param(0), ctx.param(1), ctx.param(2));
  });
  table.add(G::Query, "GET", session + "/events", [](RequestContext& ctx) {
    return handle_agent_chat_events(ctx, ctx.param(0), ctx.param(1), ctx.param(2));
  });
  table.add(G::Query, "GET", session + "/transcript", [](RequestContext& ctx) {
    return handle_agent_chat_transcript(ctx, ctx.param(0), ctx.param(1), ctx.param(2));
  });
  table.add(G::Query, "GET", session + "/provenance", [](RequestContext& ctx) {
    return handle_agent_chat_provenance(ctx, ctx.param(0), ctx.param(1), ctx.param(2));
  });
  table.add(G::Query, "GET", session + "/timeline", [](RequestContext& ctx) {
    return handle_agent_session_timeline(ctx, ctx.param(0), ctx.param(1), ctx.param(2));
  });
  table.add(G::Query, "GET", "/v1/activity/sessions",
            [](RequestContext& ctx) { return handle_studio_activity_sessions(ctx, std::nullopt); });
  table.add(G::Query, "GET", "/v1/worldviews/{worldview_id}/activity/sessions",
            [](RequestContext& ctx) { return handle_studio_activity_sessions(ctx, ctx.param(0)); });
}

}  // namespace tesmar::cli::sessions
