#include "cli/sessions/timeline_route.hpp"

#include "cli/serve/evaluator_digest.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/chat_provenance.hpp"
#include "cli/sessions/chat_transcript.hpp"
#include "cli/sessions/session_access.hpp"
#include "cli/sessions/timeline_contracts.hpp"
#include "cli/sessions/timeline_items.hpp"
#include "cli/workbench/checkpoint_state.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::cli::sessions {
namespace {

void append(WorkItems& into, WorkItems more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::expected<AgentSessionTimelineReceipt, ServeError> build_agent_session_timeline(
    const std::filesystem::path& app_dir, const std::string& agent_id, const std::string& interface_id,
    const std::string& session_id, const std::string& evaluator_digest, const ProjectionActorContext& actor) {
  auto resolved = resolve_agent_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& interface = resolved->interface;
  auto lineage = agent_interface_lineage_id(interface, session_id);
  if (!lineage) return std::unexpected(lineage.error());
  auto store = serve::open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto record = serve::from_store(store->lineage(*lineage));
  if (!record) return std::unexpected(record.error());
  const std::uint64_t head = record->head_observation_id;
  auto state = workbench::current_checkpoint_state_for_lineage(app_dir, *store, *lineage, evaluator_digest, head);
  if (!state) return std::unexpected(state.error());
  auto visible = agent_chat_session_visible_with_evaluator(app_dir, *lineage, evaluator_digest, interface, actor,
                                                           session_id, head);
  if (!visible) return std::unexpected(visible.error());

  const TimelineScope scope{agent_id, interface_id, session_id, *lineage,
                            agent_chat_session_base_path(agent_id, interface_id, session_id)};
  WorkItems items;
  if (*visible) {
    if (interface.type == shell::manifest::TesmarAgentInterfaceType::Chat) {
      auto users = agent_session_timeline_user_messages(app_dir, scope, interface, actor, head);
      if (!users) return std::unexpected(users.error());
      append(items, std::move(*users));
    }
    auto observations = agent_session_timeline_session_observations(app_dir, scope, interface, actor, head);
    if (!observations) return std::unexpected(observations.error());
    append(items, std::move(*observations));

    auto entries = serve::from_store(shell::ledger::list_fact_plane_entries(*store, *lineage, evaluator_digest));
    if (!entries) return std::unexpected(entries.error());
    const auto committed = agent_session_committed_fact_entries(*entries);
    auto index = serve::studio_relation_field_index(app_dir);
    if (!index) return std::unexpected(index.error());
    auto projected = serve::apply_fact_projection(app_dir, interface.projection, actor, *entries);
    if (!projected) return std::unexpected(projected.error());
    auto selected = agent_session_timeline_trace_committed_facts(*index, interface, session_id, *projected, *entries);
    std::set<std::string> shown;
    for (const auto& e : selected) {
      shown.insert("fact-id:" + e.subject_id);
      shown.insert(agent_session_fact_semantic_identity(e));
    }
    append(items, agent_session_timeline_committed_facts(scope, interface, std::move(selected), std::nullopt));
    auto atoms = agent_session_timeline_atom_rows(scope, interface, state->atom_batches, std::nullopt);
    if (!atoms) return std::unexpected(atoms.error());
    append(items, std::move(*atoms));
    auto rejected =
        agent_session_timeline_rejected_attempts(app_dir, *store, scope, evaluator_digest, interface, shown, committed);
    if (!rejected) return std::unexpected(rejected.error());
    append(items, std::move(*rejected));

    auto intent_entries =
        serve::from_store(shell::ledger::list_intent_plane_entries(*store, *lineage, evaluator_digest));
    if (!intent_entries) return std::unexpected(intent_entries.error());
    std::vector<shell::ledger::IntentPlaneEntryRecord> intents;
    std::set<std::string> intent_ids;
    for (auto& e : *intent_entries) {
      if (!relation_value_matches_agent_session(*index, e.intent_relation, e.intent_value, interface.session_key,
                                                session_id)) {
        continue;
      }
      intent_ids.insert(e.intent_fact_id);
      intents.push_back(std::move(e));
    }
    auto requests = serve::from_store(shell::ledger::list_effect_requests(*store, *lineage, evaluator_digest));
    if (!requests) return std::unexpected(requests.error());
    std::vector<shell::ledger::EffectRequestRecord> kept_requests;
    std::set<std::string> request_ids;
    for (auto& r : *requests) {
      if (!intent_ids.contains(r.intent_fact_id) ||
          !relation_value_matches_agent_session(*index, r.intent_relation, r.intent_value, interface.session_key,
                                                session_id)) {
        continue;
      }
      request_ids.insert(r.request_id);
      kept_requests.push_back(std::move(r));
    }
    append(items, agent_session_timeline_intents(scope, intents));
    append(items, agent_session_timeline_intent_lifecycle_effects(scope, std::move(intents), request_ids));
    auto effects = agent_session_timeline_effects(*store, scope, std::move(kept_requests));
    if (!effects) return std::unexpected(effects.error());
    append(items, std::move(*effects));
  }
  AgentSessionTimelineReceipt receipt;
  receipt.items = ordered_agent_session_timeline_items(std::move(items), &*state);
  attach_agent_session_activity_presentation(receipt.items);
  receipt.agent_id = agent_id;
  receipt.interface_id = interface_id;
  receipt.session_id = session_id;
  receipt.lineage_id = *lineage;
  receipt.evaluator_digest = evaluator_digest;
  receipt.projection_id = interface.projection;
  receipt.output_relation = interface.output_relation;
  receipt.target = AgentSessionTargetReceipt{"local_lineage", *lineage, std::nullopt, evaluator_digest};
  receipt.order = agent_session_timeline_order_contract(false);
  receipt.filter_contract = agent_session_timeline_filter_contract();
  receipt.filters = agent_session_timeline_filter_summaries(receipt.items);
  receipt.activity_order = agent_session_activity_order_contract(receipt.items);
  receipt.activity_filter_contract = agent_session_activity_filter_contract();
  receipt.activity_filters = agent_session_activity_filter_summaries(receipt.items, std::nullopt);
  return receipt;
}

serve::HandlerResult handle_agent_session_timeline(serve::RequestContext& ctx, const std::string& agent_id,
                                                   const std::string& interface_id, const std::string& raw_session) {
  const auto& app_dir = ctx.state.app_dir;
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  auto resolved = resolve_agent_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  auto lineage = agent_interface_lineage_id(resolved->interface, *session_id);
  if (!lineage) return std::unexpected(lineage.error());
  if (explicit_cloud_agent_chat_read_selector(app_dir, ctx.query())) {
    return std::unexpected(hosted_road_unavailable("the timeline of a hosted worldview"));
  }
  std::string digest;
  {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    if (auto record = store->lineage(*lineage); !record) {
      if (cloud_agent_chat_read_selector(app_dir, ctx.query(), std::nullopt)) {
        return std::unexpected(hosted_road_unavailable("the timeline of a hosted worldview"));
      }
      return std::unexpected(serve::store_error(std::move(record.error())));
    }
    auto chosen = serve::query_evaluator_digest(ctx, *store, *lineage);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return {};
    digest = std::move(**chosen);
  }
  auto receipt = build_agent_session_timeline(app_dir, agent_id, interface_id, *session_id, digest, *actor);
  if (!receipt) return std::unexpected(receipt.error());
  return serve::write_json_response(ctx, 200, filter_agent_session_timeline_receipt(std::move(*receipt), ctx.query()));
}

}  // namespace tesmar::cli::sessions
