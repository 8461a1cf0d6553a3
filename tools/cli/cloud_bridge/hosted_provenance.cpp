#include "cli/cloud_bridge/hosted_provenance.hpp"

#include "cli/app/provenance.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/cloud_bridge/hosted_records.hpp"
#include "cli/cloud_bridge/hosted_refresh.hpp"
#include "cli/cloud_bridge/hosted_replay.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/projection_provenance.hpp"
#include "cli/serve/responses.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using core::json::Object;

Value empty_neighborhood(const std::string& state) {
  Object o;
  o.emplace("edges", core::json::Array{});
  o.emplace("nodes", core::json::Array{});
  o.emplace("state", state);
  return Value(std::move(o));
}

serve::HandlerResult answer(serve::RequestContext& ctx, const workbench::StudioWorldviewSelector& selector,
                            const HostedWorldviewReceipt& receipt, const std::optional<std::string>& projection,
                            Value schema, Value neighborhood) {
  Object o;
  o.emplace("evaluator_digest", selector.evaluator_digest);
  o.emplace("hosted_refresh", cloud_hosted_refresh_json(receipt));
  o.emplace("lineage_id", selector.lineage_id);
  o.emplace("neighborhood", std::move(neighborhood));
  o.emplace("projection_id", projection ? Value(*projection) : Value(nullptr));
  o.emplace("relation_schema", std::move(schema));
  o.emplace("worldview_id", selector.worldview_id);
  return serve::write_json_response(ctx, 200, Value(std::move(o)));
}

}  // namespace

serve::HandlerResult handle_cloud_provenance(serve::RequestContext& ctx, const CloudCommands& commands,
                                             const workbench::StudioWorldviewSelector& selector,
                                             shell::provenance::ProvenanceNeighborhoodSeed seed, std::uint32_t radius) {
  std::optional<std::string> projection;
  if (auto it = ctx.query().find("projection"); it != ctx.query().end()) projection = it->second;
  const auto& app_dir = ctx.state.app_dir;
  auto receipt = cloud_hosted_worldview_refresh_for(commands, app_dir, selector.lineage_id, selector.evaluator_digest,
                                                    std::nullopt);
  if (!receipt) return std::unexpected(serve::app_error(receipt.error()));
  auto schema = serve::studio_relation_schema(app_dir);
  if (!schema) return std::unexpected(schema.error());
  if (receipt->state != "available") {
    const std::string state = receipt->state;
    return answer(ctx, selector, *receipt, projection, std::move(*schema), empty_neighborhood(state));
  }
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(snapshot.error()));
  auto neighborhood = app::extract_observation_replay_provenance_neighborhood(
      *snapshot, std::string(kHostedReplayLabel), selector.lineage_id, receipt->hosted_observations, std::move(seed),
      radius);
  if (!neighborhood) {
    const std::string text = app::message(neighborhood.error());
    if (text.contains("does not exist"))
      return serve::write_error_response(ctx, 404, "provenance.seed_not_found", text);
    receipt->state = "lagging";
    receipt->diagnostics.push_back({"cloud.worldview.local_replay_failed", "warning", text});
    receipt->remediation.push_back("Fix local replay diagnostics before following hosted provenance.");
    return answer(ctx, selector, *receipt, projection, std::move(*schema), empty_neighborhood("lagging"));
  }
  receipt->local_replay_verified = true;
  std::optional<std::uint64_t> newest;
  for (const auto& node : neighborhood->nodes) {
    const auto* observation = std::get_if<shell::provenance::ObservationNode>(&node.detail);
    if (observation && observation->observation_id) newest = std::max(newest.value_or(0), *observation->observation_id);
  }
  if (newest && *newest > receipt->projected_head) receipt->projected_head = *newest;
  if (!projection) {
    return answer(ctx, selector, *receipt, projection, std::move(*schema), neighborhood->to_json_value());
  }
  auto actor = serve::resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
  if (!actor) return std::unexpected(actor.error());
  auto replay = snapshot->replay_observations_result(std::string(kHostedReplayLabel), selector.lineage_id,
                                                     receipt->hosted_observations);
  if (!replay) return std::unexpected(serve::app_error(replay.error()));
  auto facts = cloud_fact_records(selector, replay->result);
  if (!facts) return std::unexpected(facts.error());
  auto filtered = serve::filter_provenance_neighborhood_for_projection_with_facts(
      app_dir, selector.lineage_id, *projection, *actor, std::move(*neighborhood), *facts);
  if (!filtered) return std::unexpected(filtered.error());
  return answer(ctx, selector, *receipt, projection, std::move(*schema), std::move(*filtered));
}

}  // namespace tesmar::cli::cloud_bridge
