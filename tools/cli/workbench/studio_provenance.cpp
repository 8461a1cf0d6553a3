// Why something holds in one worldview (the provenance neighbourhood of a fact, intent,
// contradiction, violation or observation), and the event stream of a worldview's lineage.
#include "cli/app/provenance.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/projection_provenance.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/workbench/studio_reads.hpp"
#include "cli/workbench/worldview_selector.hpp"

namespace tesmar::cli::workbench {
namespace {

using core::json::Object;
using core::json::Value;
using serve::HandlerResult;
using serve::RequestContext;

constexpr std::string_view kMissingSeed =
    "provenance requires one of fact_id, intent_fact_id, contradiction_id, violation_id, observation_ref, or "
    "seed_kind with seed_id";

// `radius`, else `depth`, else 2; an invalid `radius` fails even beside a valid `depth`.
std::expected<std::uint32_t, serve::ServeError> neighbourhood_radius(const http::QueryParams& params) {
  for (std::string_view name : {"radius", "depth"}) {
    if (!params.contains(name)) continue;
    auto value = serve::parse_optional_u32_param(params, name);
    if (!value) return std::unexpected(value.error());
    return value->value_or(2);
  }
  return 2u;
}

HandlerResult answer(RequestContext& ctx, const StudioWorldviewSelector& s,
                     const std::optional<std::string>& projection, Value neighborhood) {
  auto schema = serve::studio_relation_schema(ctx.state.app_dir);
  if (!schema) return std::unexpected(schema.error());
  Object body;
  body.emplace("evaluator_digest", s.evaluator_digest);
  body.emplace("lineage_id", s.lineage_id);
  body.emplace("neighborhood", std::move(neighborhood));
  body.emplace("projection_id", projection ? Value(*projection) : Value());
  body.emplace("relation_schema", std::move(*schema));
  body.emplace("worldview_id", s.worldview_id);
  return serve::write_json_response(ctx, 200, Value(std::move(body)));
}

HandlerResult scenario_provenance(RequestContext& ctx, const StudioWorldviewSelector& s,
                                  shell::provenance::ProvenanceNeighborhoodSeed seed, std::uint32_t radius) {
  if (ctx.query().contains("projection")) {
    return serve::write_error_response(ctx, 400, "projection.unsupported_scenario",
                                       "Scenario worldview provenance does not support projection filtering until "
                                       "the Scenario is replayed into a selected lineage.");
  }
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(ctx.state.app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
  auto neighborhood =
      app::extract_scenario_provenance_neighborhood(*snapshot, *s.scenario_path, s.lineage_id, std::move(seed), radius);
  if (!neighborhood) return std::unexpected(serve::app_error(std::move(neighborhood.error())));
  return answer(ctx, s, std::nullopt, neighborhood->to_json_value());
}

}  // namespace

HandlerResult handle_studio_provenance(RequestContext& ctx, const std::optional<std::string>& worldview_id) {
  auto selector = studio_worldview_selector(ctx, worldview_id);
  if (!selector) return std::unexpected(selector.error());
  if (!*selector) return {};
  const StudioWorldviewSelector& s = **selector;
  const auto& params = ctx.query();
  auto seed = serve::provenance_seed_from_params(params);
  if (!seed) return serve::write_error_response(ctx, 400, "query.missing_parameter", kMissingSeed);
  auto radius = neighbourhood_radius(params);
  if (!radius) return std::unexpected(radius.error());
  if (s.hosted()) return std::unexpected(hosted_road_unavailable("the provenance of a hosted worldview"));
  if (s.scenario()) return scenario_provenance(ctx, s, std::move(*seed), *radius);

  auto neighborhood =
      app::execute_extract_provenance_neighborhood(ctx.state.app_dir, std::move(*seed), *radius, s.lineage_id);
  if (!neighborhood) {
    const std::string text = app::message(neighborhood.error());
    if (text.find("does not exist in the committed") != std::string::npos) {
      return serve::write_error_response(ctx, 404, "provenance.seed_not_found", text);
    }
    return serve::write_error_answer(ctx, serve::app_error_to_http(neighborhood.error()));
  }
  const auto projection = params.find("projection");
  if (projection == params.end()) return answer(ctx, s, std::nullopt, neighborhood->to_json_value());
  // The actor is whoever the headers say; the projection computes that actor's view.
  auto actor = serve::resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
  if (!actor) return std::unexpected(actor.error());
  auto filtered = serve::filter_provenance_neighborhood_for_projection(
      ctx.state.app_dir, s.lineage_id, s.evaluator_digest, projection->second, *actor, std::move(*neighborhood));
  if (!filtered) return std::unexpected(filtered.error());
  return answer(ctx, s, projection->second, std::move(*filtered));
}

HandlerResult handle_worldview_event_stream(RequestContext& ctx, const std::string& worldview_id) {
  auto selector = studio_worldview_selector(ctx, worldview_id);
  if (!selector) return std::unexpected(selector.error());
  if (!*selector) return {};
  if ((*selector)->hosted()) return std::unexpected(hosted_road_unavailable("the events of a hosted worldview"));
  // A stored lineage and a scenario are both the event stream of their lineage, which reads its
  // own parameters; a scenario that was never recorded simply has no events yet.
  RequestContext lineage_ctx(ctx.connection, ctx.state, ctx.request, {(*selector)->lineage_id});
  return serve::handle_lineage_event_stream(lineage_ctx);
}

}  // namespace tesmar::cli::workbench
