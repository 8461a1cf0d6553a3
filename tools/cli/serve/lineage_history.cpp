// The raw history of one lineage: its observation log, and its event log answered as one
// bounded event-stream batch that a client resumes by event number or observation head.
#include "cli/serve/actor_context.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {

using core::json::Object;
using core::json::Value;

bool lineage_event_matches_filters(const shell::store::LineageEventRecord& event,
                                   const std::optional<http::QueryParams>& query) {
  if (!query || query->empty()) return true;
  if (auto it = query->find("event_type"); it != query->end()) {
    const std::string_view wanted = core::text::trim(it->second);
    if (!wanted.empty() && wanted != event.event_type) return false;
  }
  if (auto it = query->find("relation"); it != query->end()) {
    const std::string_view wanted = core::text::trim(it->second);
    if (!wanted.empty()) {
      const Value* relation = event.payload.find("relation");
      if (!relation || !relation->is_string() || relation->as_string() != wanted) return false;
    }
  }
  return true;
}

HandlerResult handle_lineage_observations(RequestContext& ctx) {
  const std::string& lineage_id = ctx.param(0);
  auto from_head = parse_optional_u64_param(ctx.query(), "from_head");
  if (!from_head) return std::unexpected(from_head.error());
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineage = from_store(store->lineage(lineage_id));
  if (!lineage) return std::unexpected(lineage.error());
  auto observations =
      from_store(*from_head ? store->read_lineage_since(lineage_id, **from_head) : store->read_lineage(lineage_id));
  if (!observations) return std::unexpected(observations.error());
  core::json::Array list;
  for (const auto& o : *observations) list.push_back(stored_observation_json(o));
  Object body;
  body.emplace("lineage", lineage_record_json(*lineage));
  body.emplace("observations", std::move(list));
  if (*from_head) body.emplace("from_head", **from_head);
  return write_json_response(ctx, 200, Value(std::move(body)));
}

HandlerResult handle_lineage_event_stream(RequestContext& ctx) {
  const std::string& lineage_id = ctx.param(0);
  const auto& query = ctx.query_optional();
  auto resume = event_resume_from_request(ctx.request, query);
  if (!resume) return std::unexpected(resume.error());
  auto limit = event_limit_from_query(query);
  if (!limit) return std::unexpected(limit.error());
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());

  // The lineage is not looked up: one that does not exist simply has no events.
  auto no_lineage = [](const shell::store::ObservationStoreError& e) {
    return e.kind == shell::store::ObservationStoreError::Kind::UnknownLineage;
  };
  std::vector<shell::store::LineageEventRecord> events;
  if (resume->kind == EventResumePoint::Kind::AfterHead) {
    auto read = store->list_lineage_events_after_head(lineage_id, resume->value);
    if (!read && !no_lineage(read.error())) return std::unexpected(store_error(std::move(read.error())));
    if (read) events = std::move(*read);
  } else {
    auto earliest = store->earliest_lineage_event_id(lineage_id);
    if (!earliest && no_lineage(earliest.error())) return write_sse_response(ctx, {});
    if (!earliest) return std::unexpected(store_error(std::move(earliest.error())));
    const std::uint64_t next = resume->value == UINT64_MAX ? UINT64_MAX : resume->value + 1;
    if (*earliest && next < **earliest) {
      Object notice;
      notice.emplace("code", "stream.resume_window_exceeded");
      notice.emplace("lineage_id", lineage_id);
      notice.emplace("since_event", resume->value);
      notice.emplace("message", "requested SSE resume point is older than retained event history");
      notice.emplace(
          "recover_via",
          core::json::Array{"GET /v1/lineages/{lineage_id}/observations", "GET /v1/lineages/{lineage_id}/facts",
                            "GET /v1/lineages/{lineage_id}/intents", "GET /v1/lineages/{lineage_id}/effects"});
      return write_sse_response(ctx, {SseEvent::ephemeral("stream.resume_window_exceeded", Value(std::move(notice)))});
    }
    auto read = from_store(store->list_lineage_events_since(lineage_id, resume->value));
    if (!read) return std::unexpected(read.error());
    events = std::move(*read);
  }

  if (auto projection = ctx.query().find("projection"); query && projection != ctx.query().end()) {
    auto actor = resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
    if (!actor) return std::unexpected(actor.error());
    auto visible = apply_event_projection(ctx.state.app_dir, projection->second, *actor, std::move(events));
    if (!visible) return std::unexpected(visible.error());
    events = std::move(*visible);
  }

  std::vector<SseEvent> batch;
  bool more = false;
  for (auto& e : events) {
    if (!lineage_event_matches_filters(e, query)) continue;
    if (batch.size() >= *limit) {
      more = true;
      break;
    }
    batch.push_back(SseEvent::from_lineage_event(std::move(e)));
  }
  if (more) {
    Object notice;
    notice.emplace("code", "stream.backpressure");
    notice.emplace("lineage_id", lineage_id);
    notice.emplace(
        "message",
        "SSE event response exceeded the requested event limit; reconnect with Last-Event-ID or since_event");
    batch.push_back(SseEvent::ephemeral("stream.backpressure", Value(std::move(notice))));
  }
  return write_sse_response(ctx, batch);
}

}  // namespace tesmar::cli::serve
