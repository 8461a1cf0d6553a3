// The Studio's reads by worldview: facts, intents and effects (with their attempts and attempt
// reports), provenance neighbourhoods, the worldview event stream, the worldview list, the apps
// read and the session summary. Each read resolves its worldview with the selector (a stored
// lineage under one evaluator digest, or a scenario fixture replayed in memory; hosted worldviews
// need the hosted runtime), opens its own store and loads its own app, and keeps nothing between
// requests. The engine's route table registers them with `add_studio_overview_routes`.
#pragma once

#include <optional>
#include <string>

#include "cli/serve/request_context.hpp"
#include "cli/serve/router.hpp"

namespace tesmar::cli::workbench {

// GET /v1/facts and /v1/worldviews/{id}/facts (the raw id segment, or nothing).
serve::HandlerResult handle_studio_facts(serve::RequestContext& ctx, const std::optional<std::string>& worldview_id);
// GET /v1/intents and /v1/worldviews/{id}/intents.
serve::HandlerResult handle_studio_intents(serve::RequestContext& ctx, const std::optional<std::string>& worldview_id);
// GET /v1/effects and /v1/worldviews/{id}/effects.
serve::HandlerResult handle_studio_effects(serve::RequestContext& ctx, const std::optional<std::string>& worldview_id);
// GET /v1/provenance and /v1/worldviews/{id}/provenance.
serve::HandlerResult handle_studio_provenance(serve::RequestContext& ctx,
                                              const std::optional<std::string>& worldview_id);
// GET /v1/worldviews/{id}/events: the lineage event stream of the worldview's lineage.
serve::HandlerResult handle_worldview_event_stream(serve::RequestContext& ctx, const std::string& worldview_id);

// GET /v1/apps.
serve::HandlerResult handle_studio_apps(serve::RequestContext& ctx);
// GET /v1/worldviews: entries in ascending byte order of their worldview id.
serve::HandlerResult handle_studio_worldviews(serve::RequestContext& ctx);
// GET /v1/session.
serve::HandlerResult handle_studio_session(serve::RequestContext& ctx);

void add_studio_overview_routes(serve::RouteTable& table);

}  // namespace tesmar::cli::workbench
