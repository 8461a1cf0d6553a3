#include "cli/cloud_bridge/hosted_append.hpp"

#include <algorithm>

#include "cli/app/snapshot.hpp"
#include "cli/cloud_bridge/hosted_refresh.hpp"
#include "cli/cloud_bridge/hosted_replay.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/lineage_events.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using core::json::Array;
using core::json::Object;

constexpr std::string_view kStaleHead = "cloud observation target head is stale";

const Value& member(const Value& v, std::string_view key) {
  static const Value kNull;
  const Value* m = v.is_object() ? v.find(key) : nullptr;
  return m ? *m : kNull;
}

std::optional<std::string> string_of(const Value& v) {
  if (v.is_string()) return v.as_string();
  return std::nullopt;
}

std::optional<std::string> non_blank(const Value& v) {
  if (v.is_string() && !core::text::trim(v.as_string()).empty()) return v.as_string();
  return std::nullopt;
}

// The first of the members that is present decides, whatever its type.
const Value* first_present(std::initializer_list<std::pair<const Value*, std::string_view>> candidates) {
  for (const auto& [holder, key] : candidates) {
    const Value* m = holder && holder->is_object() ? holder->find(key) : nullptr;
    if (m) return m;
  }
  return nullptr;
}

std::optional<std::uint64_t> expected_head_of(const Value& body) {
  const Value& target = member(body, "target");
  const Value* head =
      first_present({{&body, "expected_head"}, {&target, "expected_head"}, {&target, "current_observation_head"}});
  if (!head || !head->is_integer()) return std::nullopt;
  return head->as_u64();
}

const Value& observation_of(const Value& body) {
  const Value& draft = member(body, "draft");
  if (draft.is_object() && draft.find("observation")) return *draft.find("observation");
  return member(body, "observation");
}

std::string source_of(const Value& observation, std::string_view fallback) {
  if (auto s = string_of(member(member(observation, "metadata"), "source"))) return *s;
  if (auto s = string_of(member(observation, "source"))) return *s;
  return std::string(fallback);
}

std::optional<std::string> reference_of(const Value& observation) {
  const Value* ref = first_present({{&observation, "ref"}, {&observation, "reference"}});
  return ref ? string_of(*ref) : std::nullopt;
}

bool blocking(const TargetDiagnostic& d, bool has_idempotency_key) {
  if (d.severity != "error") return false;
  if (d.code == "cloud.runtime_token_missing" || d.code == "cloud.runtime_token_revoked" ||
      d.code == "cloud.runtime_scope_missing") {
    return false;
  }
  return !(d.code == "observation_target.stale_head" && has_idempotency_key);
}

serve::HandlerResult refuse(serve::RequestContext& ctx, std::uint16_t status, std::string_view code,
                            std::string message, const TargetReceipt& target) {
  Object error;
  error.emplace("code", std::string(code));
  error.emplace("message", std::move(message));
  Object body;
  body.emplace("error", Value(std::move(error)));
  body.emplace("target_resolution", target.json);
  return serve::write_json_response(ctx, status, Value(std::move(body)));
}

Value fallback_refresh(const std::string& lineage_id, std::uint64_t to_head) {
  Object d;
  d.emplace("code", "cloud.worldview.refresh_unavailable");
  d.emplace("severity", "warning");
  d.emplace("message", "Hosted worldview refresh did not complete during append response assembly.");
  Object o;
  o.emplace("state", "lagging");
  o.emplace("lineage_id", lineage_id);
  o.emplace("latest_known_head", to_head);
  o.emplace("projected_head", std::uint64_t{0});
  o.emplace("replayed_observation_count", std::uint64_t{0});
  o.emplace("diagnostics", Array{Value(std::move(d))});
  o.emplace("remediation",
            Array{Value("Open the facts, intents, effects, or provenance URL to retry hosted refresh.")});
  o.emplace("local_replay_handoff", false);
  o.emplace("local_replay_verified", false);
  o.emplace("secret_material_persisted", false);
  return Value(std::move(o));
}

Value append_answer(const AppendReceipt& r, const std::string& lineage_id, const std::string& kind,
                    const std::string& payload, const std::string& source, Value hosted_refresh) {
  const std::string worldview = string_of(member(r.target, "source_worldview_id")).value_or("cloud:" + lineage_id);
  const std::string enc_worldview = http::percent_encode(worldview);
  const std::string enc_lineage = http::percent_encode(lineage_id);
  Array scopes(r.token_scopes.begin(), r.token_scopes.end());

  std::string append_path = r.runtime_endpoint;
  while (append_path.ends_with('/')) append_path.pop_back();
  Object runtime;
  runtime.emplace("endpoint", r.runtime_endpoint);
  runtime.emplace("append_path", append_path + "/observe");
  runtime.emplace("token_id", r.runtime_token_id);
  runtime.emplace("token_digest", r.token_digest);
  runtime.emplace("token_scopes", scopes);
  runtime.emplace("token_status", "available");
  runtime.emplace("secret_material_persisted", false);
  Value target = r.target.is_object() ? r.target : Value(Object{});
  target.as_object().insert_or_assign("runtime", Value(std::move(runtime)));

  Object run;
  run.emplace("status", r.idempotent_replay ? "cloud_append_idempotent_replay" : "cloud_append_accepted");
  run.emplace("target_kind", "cloud_lineage");
  run.emplace("token_id", r.runtime_token_id);
  run.emplace("token_digest", r.token_digest);
  run.emplace("token_scopes", scopes);
  run.emplace("effect_broker", r.effect_broker);
  run.emplace("secret_material_persisted", false);
  run.emplace("hosted_refresh", std::move(hosted_refresh));
  const std::string lineage_url = "/v1/observations/targets/cloud?lineage_id=" + enc_lineage;
  Object refresh;
  refresh.emplace("worldview_id", worldview);
  refresh.emplace("lineage_url", lineage_url);
  refresh.emplace("observations_url", lineage_url + "&from_head=" + std::to_string(r.from_head));
  refresh.emplace("facts_url", "/v1/facts?worldview_id=" + enc_worldview);
  refresh.emplace("intents_url", "/v1/intents?worldview_id=" + enc_worldview);
  refresh.emplace("effects_url", "/v1/effects?worldview_id=" + enc_worldview);
  refresh.emplace("events_url", "/v1/worldviews/" + enc_worldview + "/events");
  refresh.emplace("run", Value(std::move(run)));

  Object seed;
  seed.emplace("kind", "observation");
  seed.emplace("observation_ref", r.observation_ref);
  seed.emplace("url", "/v1/provenance?worldview_id=" + enc_worldview +
                          "&observation_ref=" + http::percent_encode(r.observation_ref));
  Object normalized;
  normalized.emplace("lineage_id", lineage_id);
  normalized.emplace("kind", kind);
  auto parsed = core::json::parse(payload);
  normalized.emplace("payload", parsed ? std::move(*parsed) : Value(payload));
  normalized.emplace("observed_at", r.observed_at);
  normalized.emplace("source", source);

  Object o;
  o.emplace("target", std::move(target));
  o.emplace("from_head", r.from_head);
  o.emplace("to_head", r.to_head);
  o.emplace("observation_id", r.observation_id);
  o.emplace("observation_address", r.observation_address);
  o.emplace("observation_ref", r.observation_ref);
  o.emplace("observation_kind", r.observation_kind);
  o.emplace("observation_digest", r.observation_digest);
  o.emplace("observed_at", r.observed_at);
  o.emplace("idempotent_replay", r.idempotent_replay);
  o.emplace("idempotency_digest", r.idempotency_digest ? Value(*r.idempotency_digest) : Value(nullptr));
  o.emplace("effect_broker", r.effect_broker);
  o.emplace("actor_context_digest", Value(nullptr));
  o.emplace("policy_diagnostics", Array(r.policy_diagnostics.begin(), r.policy_diagnostics.end()));
  o.emplace("warnings", Array(r.warnings.begin(), r.warnings.end()));
  o.emplace("refresh", Value(std::move(refresh)));
  o.emplace("provenance_seed", Value(std::move(seed)));
  o.emplace("scenario_expected_output", "not_applicable");
  o.emplace("normalized_observation", Value(std::move(normalized)));
  return Value(std::move(o));
}

}  // namespace

serve::HandlerResult handle_cloud_observation_append(serve::RequestContext& ctx, const CloudCommands& commands,
                                                     Value body) {
  const auto& app_dir = ctx.state.app_dir;
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(snapshot.error()));
  const Value& observation = observation_of(body);
  if (observation.is_object() && (observation.find("observed_at") || observation.find("timestamp"))) {
    return serve::write_system_time_forbidden(ctx);
  }
  auto policy =
      serve::observation_request_write_policy_context(ctx.request.headers, ctx.state.allow_local_auth_fixture, body);
  if (!policy) return std::unexpected(policy.error());

  const Value& target_body = member(body, "target");
  const auto expected_head = expected_head_of(body);
  const auto explicit_lineage = non_blank(member(target_body, "lineage_id"));
  auto target = commands.observation_target(app_dir, expected_head, explicit_lineage);
  if (!target) return serve::write_error_answer(ctx, serve::app_error_to_http(target.error()));

  const Value& idempotency = member(body, "idempotency");
  const auto key = non_blank(member(idempotency, "key"));
  std::vector<std::string> codes;
  for (const auto& d : target->diagnostics) {
    if (blocking(d, key.has_value())) codes.push_back(d.code);
  }
  if (!codes.empty()) {
    std::string joined;
    for (const auto& c : codes) joined += (joined.empty() ? "" : ", ") + c;
    const bool stale = std::ranges::find(codes, "observation_target.stale_head") != codes.end();
    return refuse(ctx, 409, stale ? "observation_target.stale_head" : "observation_target.unavailable",
                  "Cloud observation target is unavailable: " + joined, *target);
  }
  if (target->evaluator_digest != snapshot->evaluator_digest || target->package_digest != snapshot->package_digest) {
    return refuse(ctx, 409, "cloud.append.package_stale",
                  "Cloud append requires the local app package to match the selected hosted activation before "
                  "write-policy admission.",
                  *target);
  }
  if (!*policy) {
    return refuse(ctx, 403, "cloud.write_policy_required",
                  "Cloud observation append requires a declared write policy for this observation kind.", *target);
  }
  const auto lineage = explicit_lineage ? explicit_lineage : target->lineage_id;
  if (!lineage) {
    return refuse(ctx, 409, "observation_target.unavailable", "Cloud append requires a resolved cloud lineage target.",
                  *target);
  }

  AppendArgs args;
  args.expected_head = expected_head;
  args.lineage_id = *lineage;
  args.kind = string_of(member(observation, "kind")).value_or("");
  args.payload = serve::observation_payload_string(observation.is_object() ? observation.find("payload") : nullptr);
  args.source = source_of(observation, "studio:cloud-observation-append");
  args.observation_ref = reference_of(observation);
  args.idempotency_key = key;
  args.idempotency_digest = string_of(member(idempotency, "digest"));
  args.idempotency_algorithm = string_of(member(idempotency, "algorithm"));
  args.write_policy = **policy;
  auto receipt = commands.observation_append(app_dir, args);
  if (!receipt) return serve::write_error_answer(ctx, serve::app_error_to_http(receipt.error()));

  Value refresh;
  if (auto digest = string_of(member(receipt->target, "evaluator_digest"))) {
    auto replay = cloud_hosted_worldview_replay_for(commands, app_dir, *lineage, digest, receipt->to_head);
    if (replay) refresh = cloud_hosted_refresh_json(replay->hosted);
  }
  if (refresh.is_null()) refresh = fallback_refresh(*lineage, receipt->to_head);
  return serve::write_json_response(
      ctx, 200, append_answer(*receipt, *lineage, args.kind, args.payload, *args.source, std::move(refresh)));
}

serve::HandlerResult handle_cloud_observation_target(serve::RequestContext& ctx, const CloudCommands& commands) {
  const auto& query = ctx.query();
  auto expected_head = serve::parse_optional_u64_param(query, "expected_head");
  if (!expected_head) return std::unexpected(expected_head.error());
  std::optional<std::string> lineage;
  if (auto it = query.find("lineage_id"); it != query.end()) {
    const auto trimmed = core::text::trim(it->second);
    if (!trimmed.empty()) lineage = std::string(trimmed);
  }
  auto target = commands.observation_target(ctx.state.app_dir, *expected_head, lineage);
  if (!target) return serve::write_error_answer(ctx, serve::app_error_to_http(target.error()));
  return serve::write_json_response(ctx, 200, target->json);
}

Outcome<AppendReceipt> execute_cloud_observation_append_with_stale_head_retry(const CloudCommands& commands,
                                                                              const std::filesystem::path& app_dir,
                                                                              const AppendArgs& command) {
  auto first = commands.observation_append(app_dir, command);
  if (first || !command.expected_head) return first;
  auto failure = cloud_command_failure_message(first.error());
  if (!failure || !failure->contains(kStaleHead)) return first;
  AppendArgs again = command;
  again.expected_head.reset();
  return commands.observation_append(app_dir, again);
}

}  // namespace tesmar::cli::cloud_bridge
