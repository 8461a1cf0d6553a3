// The chat event stream route: the session's lineage events since the resume point, sorted by
// event id (events without id after them), cut at the limit with a backpressure notice. Events
// are built in the order they are answered and only until one more than the limit exists, so a
// long lineage costs its listing, not an event per row.
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/chat_events.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/session_access.hpp"
#include "cli/workbench/checkpoint_state.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Object;
using core::json::Value;
using serve::SseEvent;
using shell::store::LineageEventRecord;

serve::SseEvent resume_window_notice(const std::string& lineage_id, std::uint64_t since) {
  Object d;
  d.emplace("code", "stream.resume_window_exceeded");
  d.emplace("lineage_id", lineage_id);
  d.emplace("message", "requested SSE resume point is older than retained event history");
  d.emplace(
      "recover_via",
      core::json::Array{Value("GET /v1/agents/{agent_id}/interfaces/{interface_id}/sessions/{session_id}/transcript")});
  d.emplace("since_event", since);
  return SseEvent::ephemeral("stream.resume_window_exceeded", Value(std::move(d)));
}

serve::SseEvent backpressure_notice(const std::string& lineage_id) {
  Object d;
  d.emplace("code", "stream.backpressure");
  d.emplace("lineage_id", lineage_id);
  d.emplace("message",
            "SSE event response exceeded the requested event limit; reconnect with Last-Event-ID or since_event");
  return SseEvent::ephemeral("stream.backpressure", Value(std::move(d)));
}

// Whether the lineage's oldest retained event lies past the one after `since`.
std::expected<bool, ServeError> resume_window_exceeded(shell::store::ObservationStore& store,
                                                       const std::string& lineage_id, std::uint64_t since) {
  auto earliest = serve::from_store(store.earliest_lineage_event_id(lineage_id));
  if (!earliest) return std::unexpected(earliest.error());
  if (!*earliest) return false;
  const std::uint64_t next = since == UINT64_MAX ? since : since + 1;
  return next < **earliest;
}

// The relation a `relation` filter names must be one the interface's projection exposes to
// event streams.
std::expected<void, ServeError> check_relation_exposed(const std::filesystem::path& app_dir,
                                                       const std::string& agent_id, const std::string& interface_id,
                                                       const TesmarAgentInterfaceConfig& interface,
                                                       const std::string& relation) {
  auto loaded = shell::manifest::LoadedManifest::load(app_dir.string());
  if (!loaded) return std::unexpected(ServeError{ServeError::Manifest{std::move(loaded.error())}});
  const auto& projections = loaded->manifest().projections;
  const auto found = projections.find(interface.projection);
  if (found == projections.end()) {
    return std::unexpected(
        ServeError{ServeError::ProjectionInvalid{"projection '" + interface.projection + "' is not declared"}});
  }
  const auto& list = found->second.event_overrides.empty() ? found->second.relations : found->second.event_overrides;
  for (const auto& policy : list) {
    if (policy.relation == relation && !policy.from) return {};
  }
  return std::unexpected(agent_interface_invalid("agent interface '" + agent_id + "." + interface_id +
                                                 "' event relation '" + relation + "' is not exposed by projection '" +
                                                 interface.projection + "'"));
}

}  // namespace

serve::HandlerResult handle_agent_chat_events(serve::RequestContext& ctx, const std::string& agent_id,
                                              const std::string& interface_id, const std::string& raw_session) {
  const auto& app_dir = ctx.state.app_dir;
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  auto resolved = resolve_agent_chat_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& interface = resolved->interface;
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  auto lineage = agent_interface_lineage_id(interface, *session_id);
  if (!lineage) return std::unexpected(lineage.error());
  const http::QueryParams& query = ctx.query();
  if (const auto it = query.find("relation"); it != query.end() && !core::text::is_blank(it->second)) {
    if (auto ok = check_relation_exposed(app_dir, agent_id, interface_id, interface,
                                         std::string(core::text::trim(it->second)));
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto resume = serve::event_resume_from_request(ctx.request, ctx.query_optional());
  if (!resume) return std::unexpected(resume.error());
  auto limit = serve::event_limit_from_query(ctx.query_optional());
  if (!limit) return std::unexpected(limit.error());
  if (*limit > kMaxChatEventLimit) {
    return std::unexpected(serve::invalid_query_parameter(
        "limit", query.at("limit"), "an unsigned integer of at most " + std::to_string(kMaxChatEventLimit)));
  }
  if (explicit_cloud_agent_chat_read_selector(app_dir, query)) {
    return std::unexpected(hosted_road_unavailable("the chat events of a hosted worldview"));
  }
  auto store = serve::open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  if (auto record = store->lineage(*lineage); !record) {
    if (cloud_agent_chat_read_selector(app_dir, query, std::nullopt)) {
      return std::unexpected(hosted_road_unavailable("the chat events of a hosted worldview"));
    }
    return std::unexpected(serve::store_error(std::move(record.error())));
  }
  std::vector<LineageEventRecord> listed;
  if (resume->kind == serve::EventResumePoint::Kind::AfterHead) {
    auto events = serve::from_store(store->list_lineage_events_after_head(*lineage, resume->value));
    if (!events) return std::unexpected(events.error());
    listed = std::move(*events);
  } else {
    auto exceeded = resume_window_exceeded(*store, *lineage, resume->value);
    if (!exceeded) return std::unexpected(exceeded.error());
    if (*exceeded) return serve::write_sse_response(ctx, {resume_window_notice(*lineage, resume->value)});
    auto events = serve::from_store(store->list_lineage_events_since(*lineage, resume->value));
    if (!events) return std::unexpected(events.error());
    listed = std::move(*events);
  }
  auto visible = agent_chat_session_visible(app_dir, *lineage, interface, *actor, *session_id);
  if (!visible) return std::unexpected(visible.error());
  if (!*visible) return serve::write_sse_response(ctx, {});

  const auto& filters = ctx.query_optional();
  std::vector<const LineageEventRecord*> messages;
  for (const auto& e : listed) {
    if (agent_chat_message_event_matches(e, interface, *session_id) &&
        serve::lineage_event_matches_filters(e, filters) && agent_chat_state_event_type(interface.output_relation, e)) {
      messages.push_back(&e);
    }
  }
  auto projected = serve::apply_event_projection(app_dir, interface.projection, *actor, listed);
  if (!projected) return std::unexpected(projected.error());
  auto index = serve::studio_relation_field_index(app_dir);
  if (!index) return std::unexpected(index.error());
  auto batches = workbench::current_atom_batches_for_lineage(app_dir, *store, *lineage);
  if (!batches) return std::unexpected(batches.error());
  std::vector<const LineageEventRecord*> filtered;
  std::vector<const LineageEventRecord*> states;
  for (const auto& e : *projected) {
    if (!serve::lineage_event_matches_filters(e, filters)) continue;
    filtered.push_back(&e);
    if (agent_chat_state_event_type(interface.output_relation, e)) states.push_back(&e);
  }

  // The events with an id, merged by id (a message before a state event of the same id), then
  // those without, until one more than the limit.
  const std::size_t cap = *limit >= SIZE_MAX - 1 ? SIZE_MAX - 1 : static_cast<std::size_t>(*limit) + 1;
  std::vector<SseEvent> out;
  std::size_t m = 0;
  std::size_t s = 0;
  while (out.size() < cap && (m < messages.size() || s < states.size())) {
    const bool take_message =
        m < messages.size() && (s >= states.size() || messages[m]->event_id <= states[s]->event_id);
    const LineageEventRecord& e = take_message ? *messages[m++] : *states[s++];
    auto built = agent_chat_state_event(agent_id, interface_id, *session_id, interface.output_relation, e);
    if (built) out.push_back(std::move(*built));
  }
  AgentChatEventScope scope{*resume, agent_id, interface_id, *session_id, *lineage, &interface, &query};
  if (auto r = agent_chat_atom_row_events(scope, *batches, out, cap - out.size()); !r)
    return std::unexpected(r.error());
  if (auto r = agent_chat_raw_token_events(scope, *index, filtered, out, cap - out.size()); !r) {
    return std::unexpected(r.error());
  }
  agent_chat_raw_token_atom_events(scope, *batches, out, cap - out.size());
  if (out.size() > *limit) {
    out.resize(static_cast<std::size_t>(*limit));
    out.push_back(backpressure_notice(*lineage));
  }
  return serve::write_sse_response(ctx, out);
}

}  // namespace tesmar::cli::sessions
