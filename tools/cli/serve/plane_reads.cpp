// What the evaluator derived for one lineage under one evaluator digest: the fact plane, the
// intent plane and the effect ledger, each optionally narrowed to a projection for the actor of
// the request.
#include "cli/serve/actor_context.hpp"
#include "cli/serve/attempt_reports.hpp"
#include "cli/serve/evaluator_digest.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"
#include "shell/ledger/effect_record_json.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Object;
using core::json::Value;
using shell::store::ObservationStore;

struct PlaneRead {
  ObservationStore store;
  shell::store::LineageRecord lineage;
  std::string digest;
};

// Opens the store, looks the lineage up and selects the digest; nothing when the digest
// selection has answered the request itself.
std::expected<std::optional<PlaneRead>, ServeError> begin_plane_read(RequestContext& ctx) {
  const std::string& lineage_id = ctx.param(0);
  auto store = open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineage = from_store(store->lineage(lineage_id));
  if (!lineage) return std::unexpected(lineage.error());
  auto digest = query_evaluator_digest(ctx, *store, lineage_id);
  if (!digest) return std::unexpected(digest.error());
  if (!*digest) return std::optional<PlaneRead>{};
  return std::optional<PlaneRead>(PlaneRead{std::move(*store), std::move(*lineage), std::move(**digest)});
}

// The head range of a facts or intents read; nothing when neither bound is named.
std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, ServeError> head_range(
    const RequestContext& ctx, std::uint64_t lineage_head) {
  const auto& q = ctx.query();
  if (!q.contains("from_head") && !q.contains("to_head"))
    return std::optional<std::pair<std::uint64_t, std::uint64_t>>{};
  auto from = parse_optional_u64_param(q, "from_head");
  if (!from) return std::unexpected(from.error());
  auto to = parse_optional_u64_param(q, "to_head");
  if (!to) return std::unexpected(to.error());
  return std::optional<std::pair<std::uint64_t, std::uint64_t>>({from->value_or(0), to->value_or(lineage_head)});
}

std::optional<std::string> query_text(const RequestContext& ctx, std::string_view name) {
  auto it = ctx.query().find(name);
  if (it == ctx.query().end()) return std::nullopt;
  return it->second;
}

Object answer_head(const RequestContext& ctx, const PlaneRead& read, const std::optional<std::string>& projection) {
  Object body;
  body.emplace("lineage_id", ctx.param(0));
  body.emplace("evaluator_digest", read.digest);
  body.emplace("projection_id", projection ? Value(*projection) : Value());
  return body;
}

std::expected<std::vector<shell::ledger::FactPlaneEntryRecord>, ServeError> all_facts(PlaneRead& read) {
  return from_store(shell::ledger::list_fact_plane_entries(read.store, read.lineage.lineage_id, read.digest));
}

std::expected<ProjectionActorContext, ServeError> request_actor(const RequestContext& ctx) {
  // Asserted by the caller: it chooses whose view is computed, it is not checked by anybody.
  return resolve_projection_actor_context(ctx.request.headers, ctx.state.allow_local_auth_fixture);
}

}  // namespace

HandlerResult handle_lineage_facts(RequestContext& ctx) {
  auto begun = begin_plane_read(ctx);
  if (!begun) return std::unexpected(begun.error());
  if (!*begun) return {};
  auto& read = **begun;
  auto range = head_range(ctx, read.lineage.head_observation_id);
  if (!range) return std::unexpected(range.error());
  auto rows =
      from_store(*range ? shell::ledger::read_fact_plane(read.store, read.lineage.lineage_id, read.digest,
                                                         (*range)->first, (*range)->second)
                        : shell::ledger::list_fact_plane_entries(read.store, read.lineage.lineage_id, read.digest));
  if (!rows) return std::unexpected(rows.error());
  const auto projection = query_text(ctx, "projection");
  if (projection) {
    auto actor = request_actor(ctx);
    if (!actor) return std::unexpected(actor.error());
    auto visible = apply_fact_projection(ctx.state.app_dir, *projection, *actor, std::move(*rows));
    if (!visible) return std::unexpected(visible.error());
    *rows = std::move(*visible);
  }
  core::json::Array facts;
  const auto relation = query_text(ctx, "relation");
  for (const auto& row : *rows) {
    if (relation && row.relation != *relation) continue;
    facts.push_back(to_json_value(row));
  }
  auto schema = studio_relation_schema(ctx.state.app_dir);
  if (!schema) return std::unexpected(schema.error());
  Object body = answer_head(ctx, read, projection);
  body.emplace("relation_schema", std::move(*schema));
  body.emplace("facts", std::move(facts));
  return write_json_response(ctx, 200, Value(std::move(body)));
}

HandlerResult handle_lineage_intents(RequestContext& ctx) {
  auto begun = begin_plane_read(ctx);
  if (!begun) return std::unexpected(begun.error());
  if (!*begun) return {};
  auto& read = **begun;
  auto range = head_range(ctx, read.lineage.head_observation_id);
  if (!range) return std::unexpected(range.error());
  auto rows =
      from_store(*range ? shell::ledger::read_intent_plane(read.store, read.lineage.lineage_id, read.digest,
                                                           (*range)->first, (*range)->second)
                        : shell::ledger::list_intent_plane_entries(read.store, read.lineage.lineage_id, read.digest));
  if (!rows) return std::unexpected(rows.error());
  if (const auto relation = query_text(ctx, "relation")) {
    std::erase_if(*rows, [&](const auto& row) { return row.intent_relation != *relation; });
  }
  const auto projection = query_text(ctx, "projection");
  if (projection) {
    auto actor = request_actor(ctx);
    if (!actor) return std::unexpected(actor.error());
    auto facts = all_facts(read);
    if (!facts) return std::unexpected(facts.error());
    auto visible = apply_intent_projection(ctx.state.app_dir, *projection, *actor, *facts, std::move(*rows));
    if (!visible) return std::unexpected(visible.error());
    *rows = std::move(*visible);
  }
  core::json::Array intents;
  for (const auto& row : *rows) intents.push_back(to_json_value(row));
  auto schema = studio_relation_schema(ctx.state.app_dir);
  if (!schema) return std::unexpected(schema.error());
  Object body = answer_head(ctx, read, projection);
  body.emplace("relation_schema", std::move(*schema));
  body.emplace("intents", std::move(intents));
  return write_json_response(ctx, 200, Value(std::move(body)));
}

HandlerResult handle_lineage_effects(RequestContext& ctx) {
  auto begun = begin_plane_read(ctx);
  if (!begun) return std::unexpected(begun.error());
  if (!*begun) return {};
  auto& read = **begun;
  auto requests = from_store(shell::ledger::list_effect_requests(read.store, read.lineage.lineage_id, read.digest));
  if (!requests) return std::unexpected(requests.error());
  const auto projection = query_text(ctx, "projection");
  if (projection) {
    auto actor = request_actor(ctx);
    if (!actor) return std::unexpected(actor.error());
    auto facts = all_facts(read);
    if (!facts) return std::unexpected(facts.error());
    auto visible =
        apply_effect_request_projection(ctx.state.app_dir, *projection, *actor, *facts, std::move(*requests));
    if (!visible) return std::unexpected(visible.error());
    *requests = std::move(*visible);
  }
  core::json::Array request_list;
  core::json::Array attempt_list;
  for (const auto& request : *requests) {
    auto attempts = from_store(shell::ledger::list_effect_attempts(read.store, request.request_id));
    if (!attempts) return std::unexpected(attempts.error());
    for (auto& attempt : *attempts) {
      auto w = core::json::Writer::tree();
      shell::ledger::write_json(w, shell::ledger::EffectAttemptWithRequest{request, std::move(attempt)});
      attempt_list.push_back(w.take_value());
    }
    auto w = core::json::Writer::tree();
    shell::ledger::write_json(w, request);
    request_list.push_back(w.take_value());
  }
  auto reports = studio_attempt_reports(read.store, read.lineage.lineage_id, read.digest, projection);
  if (!reports) return std::unexpected(reports.error());
  auto schema = studio_relation_schema(ctx.state.app_dir);
  if (!schema) return std::unexpected(schema.error());
  Object body = answer_head(ctx, read, projection);
  body.emplace("relation_schema", std::move(*schema));
  body.emplace("requests", std::move(request_list));
  body.emplace("attempts", std::move(attempt_list));
  body.emplace("attempt_reports",
               core::json::Array(std::make_move_iterator(reports->begin()), std::make_move_iterator(reports->end())));
  return write_json_response(ctx, 200, Value(std::move(body)));
}

}  // namespace tesmar::cli::serve
