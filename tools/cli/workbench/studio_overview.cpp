#include "cli/workbench/studio_reads.hpp"

#include <map>

#include "cli/app/snapshot.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/utilities.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::workbench {
namespace {

using core::json::Object;
using core::json::Value;
namespace store = shell::store;

// The links of the worldview reads, with the id percent-encoded byte by byte.
void add_links(Object& entry, const std::string& worldview_id) {
  const std::string base = "/v1/worldviews/" + http::percent_encode(worldview_id);
  entry.emplace("facts_url", base + "/facts");
  entry.emplace("intents_url", base + "/intents");
  entry.emplace("effects_url", base + "/effects");
}

Object local_entry(const std::string& worldview_id, const std::string& lineage_id, const std::string& evaluator_digest,
                   const std::string& package_digest, std::uint64_t head, bool selected_for_live, std::string source) {
  Object entry;
  entry.emplace("worldview_id", worldview_id);
  entry.emplace("lineage_id", lineage_id);
  entry.emplace("evaluator_digest", evaluator_digest);
  entry.emplace("package_digest", package_digest);
  entry.emplace("observation_head", head);
  entry.emplace("selected_for_live", selected_for_live);
  entry.emplace("source", std::move(source));
  add_links(entry, worldview_id);
  return entry;
}

// The served app's manifest and the lineage the Studio shows with its committed activation.
struct ServedApp {
  shell::manifest::LoadedManifest manifest;
  ActiveStudioLineage active;
};
std::expected<ServedApp, serve::ServeError> served_app(const serve::RequestContext& ctx) {
  auto manifest = shell::manifest::LoadedManifest::load(ctx.state.app_dir.string());
  if (!manifest) return std::unexpected(serve::ServeError{serve::ServeError::Manifest{std::move(manifest.error())}});
  auto s = store::ObservationStore::open_app(ctx.state.app_dir);
  if (!s) return std::unexpected(serve::store_error(std::move(s.error())));
  auto lineages = s->list_lineages();
  if (!lineages) return std::unexpected(serve::store_error(std::move(lineages.error())));
  auto active = active_studio_lineage(*s, *lineages);
  if (!active) return std::unexpected(std::move(active.error()));
  return ServedApp{std::move(*manifest), std::move(*active)};
}

}  // namespace

serve::HandlerResult handle_studio_apps(serve::RequestContext& ctx) {
  auto served = served_app(ctx);
  if (!served) return std::unexpected(std::move(served.error()));
  const auto& manifest = served->manifest;
  const auto& active = served->active;

  Object app;
  app.emplace("app_id", manifest.manifest().app_id);
  app.emplace("app_version", manifest.manifest().app_version);
  app.emplace("app_dir", core::text::to_utf8_lossy(ctx.state.app_dir.string()));
  app.emplace("active_lineage_id", active.lineage ? Value(active.lineage->lineage_id) : Value());
  app.emplace("active_evaluator_digest", active.activation ? Value(active.activation->evaluator_digest) : Value());
  app.emplace("active_package_digest", active.activation ? Value(active.activation->package_digest) : Value());
  app.emplace("observation_head", active.lineage ? Value(active.lineage->head_observation_id) : Value());
  app.emplace("session_url", "/v1/session");
  app.emplace("lineages_url", "/v1/lineages");
  app.emplace("worldviews_url", "/v1/worldviews");
  Object body;
  body.emplace("apps", Value(core::json::Array{Value(std::move(app))}));
  return serve::write_json_response(ctx, 200, Value(std::move(body)));
}

serve::HandlerResult handle_studio_worldviews(serve::RequestContext& ctx) {
  auto s = store::ObservationStore::open_app(ctx.state.app_dir);
  if (!s) return std::unexpected(serve::store_error(std::move(s.error())));
  auto lineages = s->list_lineages();
  if (!lineages) return std::unexpected(serve::store_error(std::move(lineages.error())));
  // Keyed by worldview id: the map's order is the answer's, and a first entry is never replaced.
  std::map<std::string, Object> entries;
  for (const auto& lineage : *lineages) {
    auto activation = s->committed_activation(lineage.lineage_id);
    if (!activation) return std::unexpected(serve::store_error(std::move(activation.error())));
    if (*activation) {
      const auto& a = **activation;
      const std::string id = studio_worldview_id(lineage.lineage_id, a.evaluator_digest);
      entries.try_emplace(id, local_entry(id, lineage.lineage_id, a.evaluator_digest, a.package_digest,
                                          lineage.head_observation_id, a.selected_for_live, "committed_activation"));
    }
    auto runs = s->list_run_invocations(lineage.lineage_id);
    if (!runs) return std::unexpected(serve::store_error(std::move(runs.error())));
    for (const auto& run : *runs) {  // newest first, so each digest keeps its latest run
      const std::string id = studio_worldview_id(run.lineage_id, run.evaluator_digest);
      if (!entries.contains(id)) entries.emplace(id, serve::worldview_entry_from_run(id, run).as_object());
    }
  }

  auto snapshot = app::AppSnapshot::load_with_redaction_mode(ctx.state.app_dir, app::RedactionMode::LazyCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
  auto manifest = shell::manifest::LoadedManifest::load(ctx.state.app_dir.string());
  if (!manifest) return std::unexpected(serve::ServeError{serve::ServeError::Manifest{std::move(manifest.error())}});
  const std::string app_dir = ctx.state.app_dir.string();
  for (const auto& file : manifest->files_for(shell::manifest::SourceKind::Fixtures)) {
    const std::string path = shell::manifest::render_relative_path(app_dir, file);
    auto observations = store::parse_observation_jsonl(file);
    const std::uint64_t count = observations ? observations->size() : 0;
    const std::string id = "worldview:scenario:" + path;
    Object entry = local_entry(id, scenario_lineage_id_for_scenario_path(ctx.state.app_dir, path),
                               snapshot->evaluator_digest, snapshot->package_digest, count, false, "scenario_file");
    entry.emplace("scenario_file", path);
    entries.try_emplace(id, std::move(entry));
  }

  core::json::Array list;
  for (auto& [id, entry] : entries) list.push_back(Value(std::move(entry)));
  Object body;
  body.emplace("worldviews", Value(std::move(list)));
  return serve::write_json_response(ctx, 200, Value(std::move(body)));
}

serve::HandlerResult handle_studio_session(serve::RequestContext& ctx) {
  auto served = served_app(ctx);
  if (!served) return std::unexpected(std::move(served.error()));
  const auto& manifest = served->manifest;
  const auto& active = served->active;
  auto schema = serve::studio_relation_schema(ctx.state.app_dir);
  if (!schema) return std::unexpected(schema.error());
  auto actor = serve::resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
  if (!actor) return std::unexpected(actor.error());

  auto actor_json = core::json::Writer::tree();
  actor->write_json(actor_json);
  Object app;
  app.emplace("app_dir", core::text::to_utf8_lossy(ctx.state.app_dir.string()));
  app.emplace("app_id", manifest.manifest().app_id);
  app.emplace("app_version", manifest.manifest().app_version);
  Object authority;
  authority.emplace("evaluator_digest", active.activation ? Value(active.activation->evaluator_digest) : Value());
  authority.emplace("lineage_id", active.lineage ? Value(active.lineage->lineage_id) : Value());
  authority.emplace("observation_head", active.lineage ? Value(active.lineage->head_observation_id) : Value());
  authority.emplace("package_digest", active.activation ? Value(active.activation->package_digest) : Value());
  core::json::Array capabilities;
  for (std::string_view c : {"session", "actor_context", "observation_catalog", "observation_preview",
                             "observation_append", "cloud_observation_target", "apps", "lineages", "worldviews",
                             "projections", "relation_schema", "facts", "intents", "effects", "provenance"}) {
    capabilities.emplace_back(std::string(c));
  }
  Object body;
  body.emplace("actor_context", actor_json.take_value());
  body.emplace("api_version", "studio-engine-api.v1alpha1");
  body.emplace("app", std::move(app));
  body.emplace("capabilities", std::move(capabilities));
  body.emplace("engine_version", "0.4.8-preview.11");
  body.emplace("relation_schema", std::move(*schema));
  body.emplace("semantic_authority", std::move(authority));
  return serve::write_json_response(ctx, 200, Value(std::move(body)));
}

void add_studio_overview_routes(serve::RouteTable& table) {
  using G = serve::RouteGroup;
  using serve::RequestContext;
  table.add(G::Query, "GET", "/v1/apps", handle_studio_apps);
  table.add(G::Query, "GET", "/v1/session", handle_studio_session);
  table.add(G::Query, "GET", "/v1/worldviews", handle_studio_worldviews);
  table.add(G::Query, "GET", "/v1/facts", [](RequestContext& ctx) { return handle_studio_facts(ctx, std::nullopt); });
  table.add(G::Query, "GET", "/v1/intents",
            [](RequestContext& ctx) { return handle_studio_intents(ctx, std::nullopt); });
  table.add(G::Query, "GET", "/v1/effects",
            [](RequestContext& ctx) { return handle_studio_effects(ctx, std::nullopt); });
  table.add(G::Query, "GET", "/v1/provenance",
            [](RequestContext& ctx) { return handle_studio_provenance(ctx, std::nullopt); });
  table.add(G::Query, "GET", "/v1/worldviews/{worldview_id}/facts",
            [](RequestContext& ctx) { return handle_studio_facts(ctx, ctx.param(0)); });
  table.add(G::Query, "GET", "/v1/worldviews/{worldview_id}/intents",
            [](RequestContext& ctx) { return handle_studio_intents(ctx, ctx.param(0)); });
  table.add(G::Query, "GET", "/v1/worldviews/{worldview_id}/effects",
            [](RequestContext& ctx) { return handle_studio_effects(ctx, ctx.param(0)); });
  table.add(G::Query, "GET", "/v1/worldviews/{worldview_id}/provenance",
            [](RequestContext& ctx) { return handle_studio_provenance(ctx, ctx.param(0)); });
  table.add(G::Query, "GET", "/v1/worldviews/{worldview_id}/events",
            [](RequestContext& ctx) { return handle_worldview_event_stream(ctx, ctx.param(0)); });
}

}  // namespace tesmar::cli::workbench
