// The observation append route (the main write path: preview admission, expected-head and
// idempotency checks, the observe command, the appended-observation event and a one-round
// shadow refresh) and the read-only preview and catalog routes.
#include "cli/app/observation_catalog.hpp"
#include "cli/app/observation_preview.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/lineage_events.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Object;
using core::json::Value;

const Value kEmptyObject = Value(Object{});

const Value* member(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::optional<std::string> string_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

std::expected<app::AppSnapshot, ServeError> load_snapshot(const ServeState& state) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(state.app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(app_error(std::move(snapshot.error())));
  return std::move(*snapshot);
}

// The lineage head before an append; 0 for a lineage this append may create.
std::expected<std::uint64_t, ServeError> local_append_from_head(const std::filesystem::path& app_dir,
                                                                const std::string& lineage_id, bool create) {
  auto store = open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineage = store->lineage(lineage_id);
  if (lineage) return lineage->head_observation_id;
  if (create && lineage.error().kind == shell::store::ObservationStoreError::Kind::UnknownLineage) return 0;
  return std::unexpected(store_error(std::move(lineage.error())));
}

// Whether a live idempotency record of (lineage, source, key) holds exactly this digest and
// algorithm: a retry of an append that already succeeded.
std::expected<bool, ServeError> local_idempotency_record_matches(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& source,
    const std::optional<std::string>& key, const std::optional<std::string>& digest, const std::string& algorithm) {
  if (!key || !digest) return false;
  auto store = open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto record = from_store(store->idempotency_record(lineage_id, source, *key));
  if (!record) return std::unexpected(record.error());
  return *record && !(*record)->tombstone_only && (*record)->idempotency_digest == *digest &&
         (*record)->idempotency_algorithm == algorithm;
}

// True when every error diagnostic of the preview is a stale head (and there is one).
bool preview_denied_only_for_stale(const Value& preview) {
  const Value* diagnostics = member(preview, "policy_diagnostics");
  if (!diagnostics || !diagnostics->is_array() || diagnostics->as_array().empty()) return false;
  bool any_error = false;
  for (const auto& d : diagnostics->as_array()) {
    const auto severity = string_member(d, "severity");
    if (severity && *severity != "error") continue;
    any_error = true;
    if (string_member(d, "code") != "observation_target.stale_head") return false;
  }
  return any_error;
}

HandlerResult not_built(std::string_view what) {
  return std::unexpected(app_error(app::rejected(std::string(what) + " is not available yet")));
}

}  // namespace

HandlerResult handle_observation_append(RequestContext& ctx, Value body) {
  auto snapshot = load_snapshot(ctx.state);
  if (!snapshot) return std::unexpected(snapshot.error());
  const Value* target_value = member(body, "target");
  const Value& target = target_value && target_value->is_object() ? *target_value : kEmptyObject;
  const Value* draft = member(body, "draft");
  const Value* observation_value = draft ? member(*draft, "observation") : nullptr;
  if (!observation_value) observation_value = member(body, "observation");
  const Value& observation = observation_value && observation_value->is_object() ? *observation_value : kEmptyObject;

  const std::string kind_of_target = string_member(target, "target_kind").value_or("local_lineage");
  if (kind_of_target != "local_lineage" && kind_of_target != "scenario_file" && kind_of_target != "cloud_lineage") {
    return write_error_response(ctx, 400, "observation_target.unsupported",
                                "observation append endpoint supports local_lineage, scenario_file, and cloud_lineage "
                                "targets");
  }
  if (kind_of_target == "scenario_file") return not_built("observation append to a scenario_file target");
  if (kind_of_target == "cloud_lineage") return not_built("observation append to a cloud_lineage target");
  if (observation.find("observed_at") || observation.find("timestamp")) return write_system_time_forbidden(ctx);

  const std::string lineage_id = string_member(target, "lineage_id").value_or("default");
  bool create = false;
  if (const Value* c = target.find("create_lineage")) {
    create = c->is_bool() && c->as_bool();
  } else if (const Value* a = member(body, "allow_create_lineage")) {
    create = a->is_bool() && a->as_bool();
  }
  std::optional<std::uint64_t> expected_head;
  const std::pair<const Value*, const char*> head_sources[] = {
      {&body, "expected_head"}, {&target, "expected_head"}, {&target, "current_observation_head"}};
  for (const auto& [holder, key] : head_sources) {
    if (const Value* h = member(*holder, key)) {
      expected_head = h->as_u64();
      break;
    }
  }
  const std::string kind = string_member(observation, "kind").value_or("");
  const std::string payload = observation_payload_string(observation.find("payload"));
  const Value* metadata = observation.find("metadata");
  std::optional<std::string> source = metadata ? string_member(*metadata, "source") : std::nullopt;
  if (!source) source = string_member(observation, "source");
  std::optional<std::string> reference;
  if (const Value* ref = observation.find("ref")) {
    if (ref->is_string()) reference = ref->as_string();
  } else {
    reference = string_member(observation, "reference");
  }
  const Value* idempotency = member(body, "idempotency");
  std::optional<std::string> key = idempotency ? string_member(*idempotency, "key") : std::nullopt;
  if (key && core::text::is_blank(*key)) key.reset();
  const std::optional<std::string> request_digest = idempotency ? string_member(*idempotency, "digest") : std::nullopt;
  const std::optional<std::string> algorithm = idempotency ? string_member(*idempotency, "algorithm") : std::nullopt;

  app::ObserveCommand command;
  command.lineage = lineage_id;
  command.kind = kind;
  command.payload = payload;
  command.source = source.value_or("studio:observation-append");
  command.observation_ref = reference;
  command.idempotency_key = key;
  command.idempotency_algorithm = algorithm;
  command.create_lineage = create;
  // The actor headers name whose write the policy judges; the policy decides, they grant nothing.
  auto policy = observation_request_write_policy_context(ctx.request.headers, ctx.state.allow_local_auth_fixture, body);
  if (!policy) return std::unexpected(policy.error());
  command.write_policy = std::move(*policy);
  if (key)
    command.idempotency_digest =
        request_digest ? *request_digest : app::default_observe_command_idempotency_digest(command, *key);
  const std::string compared_algorithm = algorithm.value_or("sha256");

  auto preview = app::observation_preview(*snapshot, body);
  if (!preview) return std::unexpected(app_error(std::move(preview.error())));
  const Value* allowed = member(*preview, "append_allowed");
  if (!(allowed && allowed->is_bool() && allowed->as_bool())) {
    bool replay_of_earlier = false;
    if (preview_denied_only_for_stale(*preview) && local_append_from_head(ctx.state.app_dir, lineage_id, create)) {
      auto matches = local_idempotency_record_matches(ctx.state.app_dir, lineage_id, command.source, key,
                                                      command.idempotency_digest, compared_algorithm);
      if (!matches) return std::unexpected(matches.error());
      replay_of_earlier = *matches;
    }
    if (!replay_of_earlier) {
      Object error;
      error.emplace("code", "observation.preview_denied");
      error.emplace("message", "Observation append failed preview admission.");
      Object answer;
      answer.emplace("error", std::move(error));
      answer.emplace("preview", std::move(*preview));
      return write_json_response(ctx, 409, Value(std::move(answer)));
    }
  }

  auto from_head = local_append_from_head(ctx.state.app_dir, lineage_id, create);
  if (!from_head) return std::unexpected(from_head.error());
  auto matches = local_idempotency_record_matches(ctx.state.app_dir, lineage_id, command.source, key,
                                                  command.idempotency_digest, compared_algorithm);
  if (!matches) return std::unexpected(matches.error());
  if (expected_head && *expected_head != *from_head && !*matches) {
    return write_error_response(ctx, 409, "observation_target.stale_head",
                                "target head is stale: request referenced " + std::to_string(*expected_head) +
                                    ", current head is " + std::to_string(*from_head));
  }

  auto receipt = app::execute_observe_command(ctx.state.app_dir, command);
  if (!receipt) return write_error_answer(ctx, app_error_to_http(receipt.error()));
  if (auto e = append_observation_event(ctx.state.app_dir, *receipt); !e) return std::unexpected(e.error());
  Value run;
  if (!receipt->idempotent_replay) {
    auto refreshed = refresh_local_worldview_after_append(ctx.state.app_dir, lineage_id);
    if (!refreshed) return std::unexpected(refreshed.error());
    run = to_json_value(*refreshed);
  }

  // Every value placed into a link is percent-encoded.
  const std::string lineage_path = http::percent_encode(lineage_id);
  Object target_out;
  target_out.emplace("target_id", string_member(target, "target_id").value_or("local:default"));
  target_out.emplace("target_kind", "local_lineage");
  target_out.emplace("lineage_id", lineage_id);
  target_out.emplace("current_observation_head", receipt->head);
  target_out.emplace("writability", "writable");
  target_out.emplace("create_lineage", create);
  Object refresh;
  refresh.emplace("lineage_url", "/v1/lineages/" + lineage_path);
  refresh.emplace("observations_url",
                  "/v1/lineages/" + lineage_path + "/observations?from_head=" + std::to_string(*from_head));
  refresh.emplace("facts_url", "/v1/facts?lineage_id=" + lineage_path);
  refresh.emplace("intents_url", "/v1/intents?lineage_id=" + lineage_path);
  refresh.emplace("effects_url", "/v1/effects?lineage_id=" + lineage_path);
  refresh.emplace("events_url", "/v1/lineages/" + lineage_path + "/events?since=head:" + std::to_string(*from_head));
  refresh.emplace("run", std::move(run));
  Object seed;
  seed.emplace("kind", "observation");
  seed.emplace("observation_ref", receipt->observation_ref);
  seed.emplace("url", "/v1/provenance?lineage_id=" + lineage_path +
                          "&observation_ref=" + http::percent_encode(receipt->observation_ref));
  Object normalized;
  normalized.emplace("lineage_id", lineage_id);
  normalized.emplace("kind", kind);
  auto parsed_payload = core::json::parse(payload, {.duplicates = core::json::DuplicateKeys::LaterWins});
  normalized.emplace("payload", parsed_payload ? std::move(*parsed_payload) : Value(payload));
  normalized.emplace("observed_at", receipt->observed_at);
  normalized.emplace("source", command.source);
  core::json::Array warnings;
  for (const auto& w : receipt->warnings) warnings.push_back(to_json_value(w));

  Object answer;
  answer.emplace("target", std::move(target_out));
  answer.emplace("from_head", *from_head);
  answer.emplace("to_head", receipt->head);
  answer.emplace("observation_address", receipt->observation_address);
  answer.emplace("observation_id", receipt->observation_id);
  answer.emplace("observation_ref", receipt->observation_ref);
  answer.emplace("observation_kind", kind);
  answer.emplace("observed_at", receipt->observed_at);
  answer.emplace("observation_digest", sha256_prefixed(lineage_id + "." + payload + "." + command.source));
  answer.emplace("idempotent_replay", receipt->idempotent_replay);
  answer.emplace("idempotency_digest", command.idempotency_digest ? Value(*command.idempotency_digest) : Value());
  answer.emplace("actor_context_digest", Value());
  answer.emplace("refresh", std::move(refresh));
  answer.emplace("provenance_seed", std::move(seed));
  answer.emplace("scenario_expected_output", "not_applicable");
  answer.emplace("warnings", std::move(warnings));
  answer.emplace("normalized_observation", std::move(normalized));
  return write_json_response(ctx, 200, Value(std::move(answer)));
}

HandlerResult handle_observation_preview(RequestContext& ctx, Value body) {
  const Value* target = member(body, "target");
  if (target && string_member(*target, "target_kind") == "cloud_lineage") {
    return not_built("observation preview of a cloud_lineage target");
  }
  auto snapshot = load_snapshot(ctx.state);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto preview = app::observation_preview(*snapshot, body);
  if (!preview) return std::unexpected(app_error(std::move(preview.error())));
  return write_json_response(ctx, 200, *preview);
}

HandlerResult handle_observation_catalog(RequestContext& ctx) {
  auto snapshot = load_snapshot(ctx.state);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto catalog = app::observation_catalog(*snapshot);
  if (!catalog) return std::unexpected(app_error(std::move(catalog.error())));
  return write_json_response(ctx, 200, *catalog);
}

}  // namespace tesmar::cli::serve
