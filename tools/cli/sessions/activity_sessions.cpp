#include "cli/sessions/activity_sessions.hpp"

#include <algorithm>
#include <map>

#include "cli/app/snapshot.hpp"
#include "cli/serve/attempt_reports.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/session_addressing.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "core/text/utf8.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Object;
using core::json::Value;

struct Accumulator {
  std::uint64_t count = 0;
  std::uint64_t latest_sequence = 0;
};
using Sessions = std::map<std::string, Accumulator, std::less<>>;

void fold(Sessions& sessions, const std::optional<std::string>& id, std::uint64_t sequence) {
  if (!id) return;
  auto& a = sessions[*id];
  ++a.count;
  a.latest_sequence = std::max(a.latest_sequence, sequence);
}

std::vector<Value> into_json(Sessions sessions) {
  std::vector<std::pair<std::string, Accumulator>> list(sessions.begin(), sessions.end());
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.second.latest_sequence != b.second.latest_sequence)
      return a.second.latest_sequence > b.second.latest_sequence;
    return a.first < b.first;
  });
  std::vector<Value> out;
  for (const auto& [id, a] : list) {
    Object o;
    o.emplace("count", a.count);
    o.emplace("latest_sequence", a.latest_sequence);
    o.emplace("session_id", id);
    out.emplace_back(std::move(o));
  }
  return out;
}

serve::RelationIndex relation_index(const app::AppSnapshot& snapshot) {
  serve::RelationIndex index;
  for (const auto& r : snapshot.program.relations) {
    std::vector<std::string> fields;
    for (const auto& f : r.fields) fields.push_back(f.name);
    index.emplace(r.name, std::move(fields));
  }
  return index;
}

}  // namespace

std::vector<Value> activity_sessions_from_records(const serve::RelationIndex& index,
                                                  const std::vector<shell::ledger::FactPlaneEntryRecord>& facts,
                                                  const std::vector<shell::ledger::IntentPlaneEntryRecord>& intents,
                                                  const std::vector<shell::ledger::EffectRequestRecord>& requests,
                                                  const std::vector<Value>& reports) {
  Sessions sessions;
  for (const auto& f : facts)
    fold(sessions, relation_value_activity_session_id(index, f.relation, f.value), f.committed_head);
  for (const auto& i : intents) {
    fold(sessions, relation_value_activity_session_id(index, i.intent_relation, i.intent_value), i.committed_head);
  }
  for (const auto& r : requests) {
    fold(sessions, relation_value_activity_session_id(index, r.intent_relation, r.intent_value), r.observation_head);
  }
  for (const auto& report : reports) {
    const Value* head = member(report, "attempted_head");
    const std::uint64_t sequence = head && head->is_integer() ? head->as_u64().value_or(0) : 0;
    workbench::for_each_rejected_checkpoint_entry(report, [&](const std::string& relation, const Value& value) {
      fold(sessions, json_relation_value_activity_session_id(index, relation, value), sequence);
    });
  }
  return into_json(std::move(sessions));
}

serve::HandlerResult handle_studio_activity_sessions(serve::RequestContext& ctx,
                                                     const std::optional<std::string>& worldview_id) {
  const auto& app_dir = ctx.state.app_dir;
  auto selector = workbench::studio_worldview_selector(ctx, worldview_id);
  if (!selector) return std::unexpected(selector.error());
  if (!*selector) return {};
  const auto& s = **selector;
  if (s.hosted()) return std::unexpected(hosted_road_unavailable("the activity sessions of a hosted worldview"));
  const http::QueryParams& query = ctx.query();
  const auto projection_param = query.find("projection");
  const std::optional<std::string> projection =
      projection_param == query.end() ? std::nullopt : std::optional<std::string>(projection_param->second);

  Object answer;
  answer.emplace("evaluator_digest", s.evaluator_digest);
  answer.emplace("lineage_id", s.lineage_id);
  answer.emplace("worldview_id", s.worldview_id);
  if (s.scenario()) {
    if (projection) {
      return serve::write_error_response(ctx, 400, "projection.unsupported_scenario",
                                         "Scenario worldview activity sessions do not support projection filtering "
                                         "until the Scenario is replayed into a selected lineage.");
    }
    auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
    if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
    auto replay = snapshot->replay_scenario_result(*s.scenario_path, s.lineage_id);
    if (!replay) return std::unexpected(serve::app_error(std::move(replay.error())));
    const auto index = relation_index(*snapshot);
    const std::uint64_t head = replay->result.state.observation_head;
    Sessions sessions;
    for (const auto& f : replay->result.state.facts)
      fold(sessions, relation_value_activity_session_id(index, f.relation, f.value), head);
    for (const auto& i : replay->result.state.intents)
      fold(sessions, relation_value_activity_session_id(index, i.relation, i.value), head);
    answer.emplace("projection_id", Value());
    const auto list = into_json(std::move(sessions));
    answer.emplace("sessions", Value(core::json::Array(list.begin(), list.end())));
    return serve::write_json_response(ctx, 200, Value(std::move(answer)));
  }

  auto store = serve::open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  if (auto record = serve::from_store(store->lineage(s.lineage_id)); !record) return std::unexpected(record.error());
  auto facts = serve::from_store(shell::ledger::list_fact_plane_entries(*store, s.lineage_id, s.evaluator_digest));
  if (!facts) return std::unexpected(facts.error());
  auto intents = serve::from_store(shell::ledger::list_intent_plane_entries(*store, s.lineage_id, s.evaluator_digest));
  if (!intents) return std::unexpected(intents.error());
  auto requests = serve::from_store(shell::ledger::list_effect_requests(*store, s.lineage_id, s.evaluator_digest));
  if (!requests) return std::unexpected(requests.error());
  if (projection) {
    auto actor = serve::resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
    if (!actor) return std::unexpected(actor.error());
    const auto context = *facts;
    auto kept_facts = serve::apply_fact_projection(app_dir, *projection, *actor, std::move(*facts));
    if (!kept_facts) return std::unexpected(kept_facts.error());
    auto kept_intents = serve::apply_intent_projection(app_dir, *projection, *actor, context, std::move(*intents));
    if (!kept_intents) return std::unexpected(kept_intents.error());
    auto kept_requests =
        serve::apply_effect_request_projection(app_dir, *projection, *actor, context, std::move(*requests));
    if (!kept_requests) return std::unexpected(kept_requests.error());
    *facts = std::move(*kept_facts);
    *intents = std::move(*kept_intents);
    *requests = std::move(*kept_requests);
  }
  auto reports = serve::studio_attempt_reports(*store, s.lineage_id, s.evaluator_digest, projection);
  if (!reports) return std::unexpected(reports.error());
  auto index = serve::studio_relation_field_index(app_dir);
  if (!index) return std::unexpected(index.error());
  answer.emplace("projection_id", nullable(projection));
  const auto list = activity_sessions_from_records(*index, *facts, *intents, *requests, *reports);
  answer.emplace("sessions", Value(core::json::Array(list.begin(), list.end())));
  return serve::write_json_response(ctx, 200, Value(std::move(answer)));
}

}  // namespace tesmar::cli::sessions
