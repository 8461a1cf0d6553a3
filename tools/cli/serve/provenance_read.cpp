// The lineage provenance read: the neighbourhood of one seed in the lineage's committed state,
// optionally narrowed to a projection for the request's actor.
#include "cli/app/provenance.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/evaluator_digest.hpp"
#include "cli/serve/projection_provenance.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"

namespace tesmar::cli::serve {

HandlerResult handle_lineage_provenance(RequestContext& ctx) {
  const std::string& lineage_id = ctx.param(0);
  const auto& params = ctx.query();
  auto seed = provenance_seed_from_params(params);
  if (!seed) {
    return write_error_response(ctx, 400, "query.missing_parameter",
                                "provenance requires one of fact_id, intent_fact_id, contradiction_id, violation_id, "
                                "observation_ref, or seed_kind with seed_id");
  }
  auto radius = parse_optional_u32_param(params, "radius");
  if (!radius) return std::unexpected(radius.error());
  const auto projection = params.find("projection");
  std::string digest;
  if (projection != params.end()) {
    auto store = open_app_store(ctx.state.app_dir);
    if (!store) return std::unexpected(store.error());
    auto selected = query_evaluator_digest(ctx, *store, lineage_id);
    if (!selected) return std::unexpected(selected.error());
    if (!*selected) return {};
    digest = **selected;
  }
  auto neighborhood = app::execute_extract_provenance_neighborhood(ctx.state.app_dir, std::move(*seed),
                                                                   radius->value_or(2), lineage_id);
  if (!neighborhood) {
    const std::string text = app::message(neighborhood.error());
    if (text.find("does not exist in the committed") != std::string::npos) {
      return write_error_response(ctx, 404, "provenance.seed_not_found", text);
    }
    return write_error_answer(ctx, app_error_to_http(neighborhood.error()));
  }
  if (projection == params.end()) return write_json_response(ctx, 200, neighborhood->to_json_value());
  // The actor is whoever the headers say; the projection computes that actor's view.
  auto actor = resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
  if (!actor) return std::unexpected(actor.error());
  auto filtered = filter_provenance_neighborhood_for_projection(ctx.state.app_dir, lineage_id, digest,
                                                                projection->second, *actor, std::move(*neighborhood));
  if (!filtered) return std::unexpected(filtered.error());
  return write_json_response(ctx, 200, *filtered);
}

}  // namespace tesmar::cli::serve
