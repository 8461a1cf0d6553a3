// The scenario branch of the target-aware append route: an observation draft appended as one
// line of a scenario fixture file (or of its derived copy), after the observation preview has
// admitted it and the head the request expected has been checked. Nothing is written to the
// observation store.
#include "cli/app/observation_preview.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/workbench/scenario_target.hpp"
#include "cli/workbench/workbench_routes.hpp"
#include "cli/workbench/worldview_selector.hpp"

namespace tesmar::cli::workbench {
namespace {

using core::json::Object;
using core::json::Value;

const Value* member(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// The head the request expects: the first present of the body's `expected_head`, the target's
// `expected_head` and its `current_observation_head` (null counts as absent). A value that is
// not a non-negative integer is refused rather than skipped, so that a malformed head never
// lets an append through unchecked.
std::expected<std::optional<std::uint64_t>, std::string> expected_head(const Value& body, const Value& target) {
  std::string_view name = "expected_head";
  const Value* head = member(body, name);
  if (!head || head->is_null()) head = member(target, name);
  if (!head || head->is_null()) {
    name = "current_observation_head";
    head = member(target, name);
  }
  if (!head || head->is_null()) return std::optional<std::uint64_t>{};
  if (head->is_integer()) {
    if (auto n = head->as_u64()) return std::optional(*n);
  }
  return std::unexpected(std::string(name) + " must be a non-negative integer");
}

}  // namespace

serve::HandlerResult handle_scenario_observation_append(serve::RequestContext& ctx, Value body) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(ctx.state.app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
  const Value* target_member = member(body, "target");
  const Value target = target_member ? *target_member : Value();
  const Value* draft = nullptr;
  if (const Value* d = member(body, "draft")) draft = member(*d, "observation");
  if (!draft) draft = member(body, "observation");

  auto head = expected_head(body, target);
  if (!head) return serve::write_error_response(ctx, 400, "payload.invalid_json", head.error());
  auto resolved = resolve_scenario_observation_target(ctx.state.app_dir, target, body, "append", true);
  if (!resolved) return write_scenario_observation_target_error(ctx, resolved.error());

  auto preview = app::observation_preview(*snapshot, body);
  if (!preview) return std::unexpected(serve::app_error(std::move(preview.error())));
  const Value* allowed = member(*preview, "append_allowed");
  if (!allowed || !allowed->is_bool() || !allowed->as_bool()) {
    Object error;
    error.emplace("code", "observation.preview_denied");
    error.emplace("message", "Scenario append failed preview admission.");
    Object answer;
    answer.emplace("error", Value(std::move(error)));
    answer.emplace("preview", std::move(*preview));
    return serve::write_json_response(ctx, 409, Value(std::move(answer)));
  }

  ScenarioAppendRequest request;
  request.scenario_path = resolved->scenario_path;
  request.file = resolved->scenario_file_path;
  request.draft = draft;
  request.expected_head = *head;
  auto outcome = append_scenario_observation(request);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->stale_at) {
    return serve::write_error_response(ctx, 409, "observation_target.stale_head",
                                       "Scenario target is stale: request referenced " +
                                           std::to_string(*request.expected_head) + ", current head is " +
                                           std::to_string(*outcome->stale_at) + ".");
  }
  const ScenarioAppend& appended = *outcome->appended;
  const auto& o = appended.observation;
  const std::string& path = resolved->scenario_path;
  const std::string lineage_id = scenario_lineage_id_for_scenario_path(ctx.state.app_dir, path);
  const std::string worldview_id = "worldview:scenario:" + path;
  const std::string worldview = http::percent_encode(worldview_id);

  Object normalized;
  normalized.emplace("kind", o.kind);
  normalized.emplace("lineage_id", lineage_id);
  normalized.emplace("observed_at", o.observed_at);
  normalized.emplace("payload", preview_payload_json_for_receipt(o.payload));
  normalized.emplace("ref", o.ref);
  normalized.emplace("source", o.source);
  Object seed;
  seed.emplace("kind", "observation");
  seed.emplace("observation_ref", o.ref);
  seed.emplace("scenario_file", path);
  seed.emplace("url", "/v1/provenance?worldview_id=" + worldview + "&observation_ref=" + http::percent_encode(o.ref));
  Object refresh;
  refresh.emplace("effects_url", "/v1/effects?worldview_id=" + worldview);
  refresh.emplace("events_url", "/v1/events?scenario=" + http::percent_encode(path));
  refresh.emplace("facts_url", "/v1/facts?worldview_id=" + worldview);
  refresh.emplace("intents_url", "/v1/intents?worldview_id=" + worldview);
  refresh.emplace("lineage_url", "/v1/lineages/" + lineage_id);
  refresh.emplace("observations_url",
                  "/v1/scenarios/" + http::percent_encode(path) + "?from_head=" + std::to_string(appended.from_head));
  refresh.emplace("scenario_file", path);
  refresh.emplace("worldview_id", worldview_id);
  Object target_answer;
  target_answer.emplace("current_observation_head", appended.to_head);
  target_answer.emplace("derived_copy", resolved->derived_copy);
  target_answer.emplace("lineage_id", lineage_id);
  target_answer.emplace("scenario_path", path);
  target_answer.emplace("source_scenario_path", resolved->source_scenario_path);
  const Value* target_id = member(target, "target_id");
  target_answer.emplace("target_id", target_id && target_id->is_string() ? target_id->as_string() : "scenario");
  target_answer.emplace("target_kind", "scenario_file");
  target_answer.emplace("writability", "writable");
  Object warning;
  warning.emplace("code", "scenario_expected_output.needs_review");
  warning.emplace("message",
                  "Scenario append does not rewrite expected output; review the associated expected file before "
                  "treating this Scenario as verified.");
  warning.emplace("severity", "warning");

  Object answer;
  answer.emplace("actor_context_digest", Value());
  answer.emplace("from_head", appended.from_head);
  answer.emplace("idempotency_digest", Value());
  answer.emplace("idempotent_replay", false);
  answer.emplace("normalized_observation", Value(std::move(normalized)));
  answer.emplace("observation_address", lineage_id + "#" + std::to_string(appended.to_head));
  answer.emplace("observation_digest", serve::sha256_prefixed(o.kind + "." + o.payload + "." + o.ref + "." + o.source));
  answer.emplace("observation_id", appended.to_head);
  answer.emplace("observation_kind", o.kind);
  answer.emplace("observation_ref", o.ref);
  answer.emplace("provenance_seed", Value(std::move(seed)));
  answer.emplace("refresh", Value(std::move(refresh)));
  answer.emplace("scenario_expected_output", scenario_expected_output_status(ctx.state.app_dir, path));
  answer.emplace("target", Value(std::move(target_answer)));
  answer.emplace("to_head", appended.to_head);
  answer.emplace("warnings", core::json::Array{Value(std::move(warning))});
  return serve::write_json_response(ctx, 200, Value(std::move(answer)));
}

}  // namespace tesmar::cli::workbench
