// The facts, intents and effects of one worldview. A stored lineage is read from its planes
// under the worldview's evaluator digest (optionally a window of committed heads, a relation, a
// projection for the request's actor, an activity session); a scenario worldview replays its
// fixture in memory and stores nothing, and refuses projections, which need a stored lineage.
#include <algorithm>

#include "cli/app/snapshot.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/attempt_reports.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/serve/utilities.hpp"
#include "cli/workbench/activity_session_ids.hpp"
#include "cli/workbench/studio_reads.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "shell/ledger/effect_record_json.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::cli::workbench {
namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using serve::HandlerResult;
using serve::RequestContext;
using serve::ServeError;

// A record with a free `write_json(Writer&, const R&)` or a member `write_json(Writer&)`.
template <class R>
Value record_value(const R& record) {
  auto w = core::json::Writer::tree();
  if constexpr (requires { record.write_json(w); }) {
    record.write_json(w);
  } else {
    shell::ledger::write_json(w, record);
  }
  return w.take_value();
}

std::optional<std::string> query_text(const RequestContext& ctx, std::string_view name) {
  const auto it = ctx.query().find(name);
  if (it == ctx.query().end()) return std::nullopt;
  return it->second;
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// The plane a read lists, in the words its answers and refusals use.
struct PlaneWords {
  std::string_view list;         // answer member: "facts", "intents"
  std::string_view record;       // item member: "fact", "intent"
  std::string_view stable;       // stable id prefix
  std::string_view seed_kind;    // provenance seed kind
  std::string_view seed_param;   // provenance seed parameter
  std::string_view scenario_of;  // "facts" in "Scenario worldview facts do not support ..."
};
constexpr PlaneWords kFactWords{"facts", "fact", "fact:", "fact", "fact_id", "facts"};
constexpr PlaneWords kIntentWords{"intents", "intent", "intent:", "intent", "intent_fact_id", "intents"};

std::string scenario_projection_refusal(std::string_view of) {
  return "Scenario worldview " + std::string(of) +
         " do not support projection filtering until the Scenario is replayed into a selected lineage.";
}

// The provenance link of a seed: by lineage and digest for a stored lineage, by worldview id
// otherwise.
std::string seed_url(const StudioWorldviewSelector& s, const std::optional<std::string>& projection,
                     std::string_view param, std::string_view seed) {
  if (s.scenario() || s.hosted()) {
    return "/v1/provenance?worldview_id=" + http::percent_encode(s.worldview_id) + "&" + std::string(param) + "=" +
           http::percent_encode(seed);
  }
  return serve::studio_provenance_url(s.lineage_id, s.evaluator_digest, projection, param, seed);
}

Value plane_item(const StudioWorldviewSelector& s, const PlaneWords& words, const std::string& subject, Value record,
                 Object provenance, const std::optional<std::string>& projection) {
  provenance.emplace("seed_id", subject);
  provenance.emplace("seed_kind", std::string(words.seed_kind));
  provenance.emplace("url", seed_url(s, projection, words.seed_param, subject));
  Object item;
  item.emplace("evaluator_digest", s.evaluator_digest);
  item.emplace(std::string(words.record), std::move(record));
  item.emplace("lineage_id", s.lineage_id);
  item.emplace("provenance", std::move(provenance));
  item.emplace("stable_id", std::string(words.stable) + subject);
  return Value(std::move(item));
}

Object answer_frame(const StudioWorldviewSelector& s, const std::optional<std::string>& projection) {
  Object body;
  body.emplace("evaluator_digest", s.evaluator_digest);
  body.emplace("lineage_id", s.lineage_id);
  body.emplace("projection_id", text_or_null(projection));
  body.emplace("worldview_id", s.worldview_id);
  return body;
}

HandlerResult answer(RequestContext& ctx, Object body) {
  auto schema = serve::studio_relation_schema(ctx.state.app_dir);
  if (!schema) return std::unexpected(schema.error());
  body.emplace("relation_schema", std::move(*schema));
  return serve::write_json_response(ctx, 200, Value(std::move(body)));
}

// The head window of a facts or intents read; nothing when neither bound is named.
std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, ServeError> head_window(
    const RequestContext& ctx, std::uint64_t lineage_head) {
  const auto& q = ctx.query();
  if (!q.contains("from_head") && !q.contains("to_head"))
    return std::optional<std::pair<std::uint64_t, std::uint64_t>>{};
  auto from = serve::parse_optional_u64_param(q, "from_head");
  if (!from) return std::unexpected(from.error());
  auto to = serve::parse_optional_u64_param(q, "to_head");
  if (!to) return std::unexpected(to.error());
  return std::optional<std::pair<std::uint64_t, std::uint64_t>>({from->value_or(0), to->value_or(lineage_head)});
}

std::expected<serve::ProjectionActorContext, ServeError> request_actor(const RequestContext& ctx) {
  // Asserted by the caller: it chooses whose view is computed; it grants nothing.
  return serve::resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
}

// Keeps the rows whose relation value names the session; nothing to do without a filter.
template <class Row, class RelationOf, class ValueOf>
std::expected<void, ServeError> keep_session_rows(const RequestContext& ctx, const std::optional<std::string>& session,
                                                  std::vector<Row>& rows, RelationOf relation_of, ValueOf value_of) {
  if (!session) return {};
  auto index = serve::studio_relation_field_index(ctx.state.app_dir);
  if (!index) return std::unexpected(index.error());
  std::erase_if(rows, [&](const Row& row) {
    return relation_value_activity_session_id(*index, relation_of(row), value_of(row)) != *session;
  });
  return {};
}

struct ScenarioState {
  serve::RelationIndex index;
  shell::evaluator::EvaluatorCheckpointState state;
};

std::expected<ScenarioState, ServeError> replay_scenario(const RequestContext& ctx, const StudioWorldviewSelector& s) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(ctx.state.app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
  auto replay = snapshot->replay_scenario_result(*s.scenario_path, s.lineage_id);
  if (!replay) return std::unexpected(serve::app_error(std::move(replay.error())));
  auto index = serve::studio_relation_field_index(ctx.state.app_dir);
  if (!index) return std::unexpected(index.error());
  return ScenarioState{std::move(*index), std::move(replay->result.state)};
}

// The facts or intents of a replayed scenario, narrowed by relation and session.
template <class MakeRecord>
std::expected<Array, ServeError> scenario_items(RequestContext& ctx, const StudioWorldviewSelector& s,
                                                const PlaneWords& words, bool intents, MakeRecord make_record) {
  auto scenario = replay_scenario(ctx, s);
  if (!scenario) return std::unexpected(scenario.error());
  const auto relation = query_text(ctx, "relation");
  const auto session = activity_session_filter(ctx.query());
  const std::uint64_t head = scenario->state.observation_head;
  Array items;
  for (const auto& f : intents ? scenario->state.intents : scenario->state.facts) {
    if (relation && f.relation != *relation) continue;
    if (session && relation_value_activity_session_id(scenario->index, f.relation, f.value) != *session) continue;
    Object provenance;
    if (!intents) provenance.emplace("observation_refs", Array{});
    items.push_back(plane_item(s, words, f.fact_id, make_record(f, head), std::move(provenance), std::nullopt));
  }
  return items;
}

Value scenario_fact_record(const StudioWorldviewSelector& s, const shell::evaluator::MaterializedFact& f,
                           std::uint64_t head) {
  Object r;
  r.emplace("change", "add");
  r.emplace("committed_head", head);
  r.emplace("evaluator_digest", s.evaluator_digest);
  r.emplace("fact_delta_id", "scenario:" + std::to_string(head) + ":" + f.fact_id);
  r.emplace("lineage_id", s.lineage_id);
  r.emplace("observation_refs", Array{});
  r.emplace("recorded_at", "scenario-replay");
  r.emplace("relation", f.relation);
  r.emplace("rule_ids", Array{});
  r.emplace("subject_id", f.fact_id);
  r.emplace("subject_kind", "fact");
  r.emplace("value", f.value.to_json_value());
  return Value(std::move(r));
}

Value scenario_intent_record(const StudioWorldviewSelector& s, const shell::evaluator::MaterializedFact& f,
                             std::uint64_t head) {
  Object r;
  for (std::string_view absent : {"admission_status", "latest_attempt_id", "latest_attempt_no", "latest_attempt_state",
                                  "payload_digest", "request_id", "terminal_kind"}) {
    r.emplace(std::string(absent), Value());
  }
  r.emplace("committed_head", head);
  r.emplace("created_at", "scenario-replay");
  r.emplace("evaluator_digest", s.evaluator_digest);
  r.emplace("intent_delta_id", "scenario:" + std::to_string(head) + ":" + f.fact_id);
  r.emplace("intent_fact_id", f.fact_id);
  r.emplace("intent_relation", f.relation);
  r.emplace("intent_value", f.value.to_json_value());
  r.emplace("lineage_id", s.lineage_id);
  r.emplace("receipt_observation_ids", Array{});
  r.emplace("transition", "enter");
  r.emplace("updated_at", "scenario-replay");
  return Value(std::move(r));
}

// The selector of a read, or nothing when the read is over (answered, or refused because it
// names a hosted worldview).
std::expected<std::optional<StudioWorldviewSelector>, ServeError> select(RequestContext& ctx,
                                                                         const std::optional<std::string>& path_id,
                                                                         std::string_view road) {
  auto selector = studio_worldview_selector(ctx, path_id);
  if (!selector) return std::unexpected(selector.error());
  if (*selector && (*selector)->hosted()) return std::unexpected(hosted_road_unavailable(road));
  return selector;
}

// Opens the store and looks the worldview's lineage up (a missing one is the store's 404).
struct LineageRead {
  shell::store::ObservationStore store;
  shell::store::LineageRecord lineage;
};
std::expected<LineageRead, ServeError> open_lineage(const RequestContext& ctx, const StudioWorldviewSelector& s) {
  auto store = serve::open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineage = serve::from_store(store->lineage(s.lineage_id));
  if (!lineage) return std::unexpected(lineage.error());
  return LineageRead{std::move(*store), std::move(*lineage)};
}

// The answer of a scenario worldview's facts or intents; a projection is refused before the
// fixture is replayed.
template <class MakeRecord>
HandlerResult scenario_answer(RequestContext& ctx, const StudioWorldviewSelector& s, const PlaneWords& words,
                              bool intents, bool projection, MakeRecord make_record) {
  if (projection) {
    return serve::write_error_response(ctx, 400, "projection.unsupported_scenario",
                                       scenario_projection_refusal(words.scenario_of));
  }
  auto items = scenario_items(ctx, s, words, intents, std::move(make_record));
  if (!items) return std::unexpected(items.error());
  Object body = answer_frame(s, std::nullopt);
  body.emplace(std::string(words.list), std::move(*items));
  return answer(ctx, std::move(body));
}

// The rows of a stored lineage's plane under the worldview's digest: those committed in the
// requested head window, or all of them.
template <class ReadWindow, class ListAll>
auto stored_rows(const RequestContext& ctx, const StudioWorldviewSelector& s, LineageRead& read, ReadWindow read_window,
                 ListAll list_all)
    -> std::expected<typename decltype(list_all(read.store, s.lineage_id, s.evaluator_digest))::value_type,
                     ServeError> {
  auto window = head_window(ctx, read.lineage.head_observation_id);
  if (!window) return std::unexpected(window.error());
  return serve::from_store(
      *window ? read_window(read.store, s.lineage_id, s.evaluator_digest, (*window)->first, (*window)->second)
              : list_all(read.store, s.lineage_id, s.evaluator_digest));
}

}  // namespace

HandlerResult handle_studio_facts(RequestContext& ctx, const std::optional<std::string>& worldview_id) {
  auto selected = select(ctx, worldview_id, "the facts of a hosted worldview");
  if (!selected) return std::unexpected(selected.error());
  if (!*selected) return {};
  const StudioWorldviewSelector& s = **selected;
  const auto projection = query_text(ctx, "projection");
  if (s.scenario()) {
    return scenario_answer(ctx, s, kFactWords, false, projection.has_value(),
                           [&](const auto& f, std::uint64_t head) { return scenario_fact_record(s, f, head); });
  }

  auto read = open_lineage(ctx, s);
  if (!read) return std::unexpected(read.error());
  auto rows = stored_rows(ctx, s, *read, shell::ledger::read_fact_plane, shell::ledger::list_fact_plane_entries);
  if (!rows) return std::unexpected(rows.error());
  if (projection) {
    auto actor = request_actor(ctx);
    if (!actor) return std::unexpected(actor.error());
    auto visible = serve::apply_fact_projection(ctx.state.app_dir, *projection, *actor, std::move(*rows));
    if (!visible) return std::unexpected(visible.error());
    *rows = std::move(*visible);
  }
  if (const auto relation = query_text(ctx, "relation")) {
    std::erase_if(*rows, [&](const auto& row) { return row.relation != *relation; });
  }
  auto kept = keep_session_rows(
      ctx, activity_session_filter(ctx.query()), *rows, [](const auto& r) -> const std::string& { return r.relation; },
      [](const auto& r) -> const auto& { return r.value; });
  if (!kept) return std::unexpected(kept.error());
  Array facts;
  for (const auto& row : *rows) {
    Object provenance;
    Array refs;
    for (const auto& ref : row.observation_refs) refs.emplace_back(ref);
    provenance.emplace("observation_refs", std::move(refs));
    facts.push_back(plane_item(s, kFactWords, row.subject_id, record_value(row), std::move(provenance), projection));
  }
  Object body = answer_frame(s, projection);
  body.emplace("facts", std::move(facts));
  return answer(ctx, std::move(body));
}

HandlerResult handle_studio_intents(RequestContext& ctx, const std::optional<std::string>& worldview_id) {
  auto selected = select(ctx, worldview_id, "the intents of a hosted worldview");
  if (!selected) return std::unexpected(selected.error());
  if (!*selected) return {};
  const StudioWorldviewSelector& s = **selected;
  const auto projection = query_text(ctx, "projection");
  if (s.scenario()) {
    return scenario_answer(ctx, s, kIntentWords, true, projection.has_value(),
                           [&](const auto& f, std::uint64_t head) { return scenario_intent_record(s, f, head); });
  }

  auto read = open_lineage(ctx, s);
  if (!read) return std::unexpected(read.error());
  auto rows = stored_rows(ctx, s, *read, shell::ledger::read_intent_plane, shell::ledger::list_intent_plane_entries);
  if (!rows) return std::unexpected(rows.error());
  // The relation narrows before the projection, which still judges (and may refuse) the read.
  if (const auto relation = query_text(ctx, "relation")) {
    std::erase_if(*rows, [&](const auto& row) { return row.intent_relation != *relation; });
  }
  if (projection) {
    auto actor = request_actor(ctx);
    if (!actor) return std::unexpected(actor.error());
    // The projection sees every current fact, whatever window the intents were read in.
    auto facts =
        serve::from_store(shell::ledger::list_fact_plane_entries(read->store, s.lineage_id, s.evaluator_digest));
    if (!facts) return std::unexpected(facts.error());
    auto visible = serve::apply_intent_projection(ctx.state.app_dir, *projection, *actor, *facts, std::move(*rows));
    if (!visible) return std::unexpected(visible.error());
    *rows = std::move(*visible);
  }
  auto kept = keep_session_rows(
      ctx, activity_session_filter(ctx.query()), *rows,
      [](const auto& r) -> const std::string& { return r.intent_relation; },
      [](const auto& r) -> const auto& { return r.intent_value; });
  if (!kept) return std::unexpected(kept.error());
  Array intents;
  for (const auto& row : *rows) {
    intents.push_back(plane_item(s, kIntentWords, row.intent_fact_id, record_value(row), Object{}, projection));
  }
  Object body = answer_frame(s, projection);
  body.emplace("intents", std::move(intents));
  return answer(ctx, std::move(body));
}

HandlerResult handle_studio_effects(RequestContext& ctx, const std::optional<std::string>& worldview_id) {
  auto selected = select(ctx, worldview_id, "the effects of a hosted worldview");
  if (!selected) return std::unexpected(selected.error());
  if (!*selected) return {};
  const StudioWorldviewSelector& s = **selected;
  const auto projection = query_text(ctx, "projection");
  if (s.scenario()) {
    if (projection) {
      return serve::write_error_response(ctx, 400, "projection.unsupported_scenario",
                                         scenario_projection_refusal("effects"));
    }
    Object body = answer_frame(s, std::nullopt);
    body.emplace("requests", Array{});
    body.emplace("attempts", Array{});
    body.emplace("attempt_reports", Array{});
    return answer(ctx, std::move(body));
  }

  auto read = open_lineage(ctx, s);
  if (!read) return std::unexpected(read.error());
  auto requests = serve::from_store(shell::ledger::list_effect_requests(read->store, s.lineage_id, s.evaluator_digest));
  if (!requests) return std::unexpected(requests.error());
  if (const auto relation = query_text(ctx, "relation")) {
    std::erase_if(*requests, [&](const auto& r) { return r.intent_relation != *relation; });
  }
  if (projection) {
    auto actor = request_actor(ctx);
    if (!actor) return std::unexpected(actor.error());
    auto facts =
        serve::from_store(shell::ledger::list_fact_plane_entries(read->store, s.lineage_id, s.evaluator_digest));
    if (!facts) return std::unexpected(facts.error());
    auto visible =
        serve::apply_effect_request_projection(ctx.state.app_dir, *projection, *actor, *facts, std::move(*requests));
    if (!visible) return std::unexpected(visible.error());
    *requests = std::move(*visible);
  }
  const auto session = activity_session_filter(ctx.query());
  std::optional<serve::RelationIndex> index;
  if (session) {
    auto built = serve::studio_relation_field_index(ctx.state.app_dir);
    if (!built) return std::unexpected(built.error());
    index = std::move(*built);
    std::erase_if(*requests, [&](const auto& r) {
      return relation_value_activity_session_id(*index, r.intent_relation, r.intent_value) != *session;
    });
  }

  Array attempts;
  for (const auto& r : *requests) {
    auto listed = serve::from_store(shell::ledger::list_effect_attempts(read->store, r.request_id));
    if (!listed) return std::unexpected(listed.error());
    for (const auto& a : *listed) {
      const std::string attempt_id = r.request_id + "#" + std::to_string(a.attempt_no);
      Object item;
      item.emplace("attempt", record_value(a));
      item.emplace("attempt_id", attempt_id);
      item.emplace("diagnostic", a.llm_capture && a.llm_capture->response.diagnostic
                                     ? record_value(*a.llm_capture->response.diagnostic)
                                     : Value());
      item.emplace("evaluator_digest", s.evaluator_digest);
      item.emplace("lineage_id", s.lineage_id);
      item.emplace("reconcile_url", a.state == shell::ledger::EffectAttemptState::ReconcileRequired
                                        ? Value("/v1/effects/" + http::percent_encode(r.request_id) + "/reconcile")
                                        : Value());
      item.emplace("stable_id", "effect_attempt:" + attempt_id);
      attempts.push_back(Value(std::move(item)));
    }
  }
  Array request_items;
  for (const auto& r : *requests) {
    Object provenance;
    provenance.emplace("seed_id", r.intent_fact_id);
    provenance.emplace("seed_kind", "intent");
    provenance.emplace("url", serve::studio_provenance_url(s.lineage_id, s.evaluator_digest, projection,
                                                           "intent_fact_id", r.intent_fact_id));
    Object item;
    item.emplace("evaluator_digest", s.evaluator_digest);
    item.emplace("lineage_id", s.lineage_id);
    item.emplace("provenance", std::move(provenance));
    item.emplace("request", record_value(r));
    item.emplace("stable_id", "effect_request:" + r.request_id);
    request_items.push_back(Value(std::move(item)));
  }
  auto reports = serve::studio_attempt_reports(read->store, s.lineage_id, s.evaluator_digest, projection);
  if (!reports) return std::unexpected(reports.error());
  if (session) {
    std::erase_if(*reports, [&](const Value& report) {
      return !attempt_report_matches_activity_session(*index, report, *session);
    });
  }
  Object body = answer_frame(s, projection);
  body.emplace("requests", std::move(request_items));
  body.emplace("attempts", std::move(attempts));
  body.emplace("attempt_reports",
               Array(std::make_move_iterator(reports->begin()), std::make_move_iterator(reports->end())));
  return answer(ctx, std::move(body));
}

}  // namespace tesmar::cli::workbench
