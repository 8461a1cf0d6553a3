#include "cli/sessions/session_start.hpp"

#include <unistd.h>

#include <atomic>

#include "cli/app/observation_preview.hpp"
#include "cli/app/run.hpp"
#include "cli/app/write_policy.hpp"
#include "cli/serve/lineage_events.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/fork_source.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/session_start_target.hpp"
#include "cli/workbench/scenario_target.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using serve::HandlerResult;
using serve::RequestContext;

HandlerResult missing_session_start(RequestContext& ctx, const std::string& agent, const std::string& interface) {
  return serve::write_error_response(
      ctx, 400, "session_start.missing",
      "agent interface '" + agent + "." + interface + "' does not declare session_start");
}

HandlerResult actor_context_missing(RequestContext& ctx, const std::vector<std::string>& missing) {
  Object error;
  error.emplace("code", "session_start.actor_context_missing");
  error.emplace("message", "Required trusted actor context is absent for this session start.");
  Array names;
  for (const auto& m : missing) names.emplace_back(m);
  error.emplace("missing", Value(std::move(names)));
  Object body;
  body.emplace("error", Value(std::move(error)));
  return serve::write_json_response(ctx, 400, Value(std::move(body)));
}

// {"error": {...}, "receipt": denial receipt} and any further members.
HandlerResult denial(RequestContext& ctx, std::uint16_t status, Object error, Value receipt,
                     std::optional<Value> preview = std::nullopt) {
  Object body;
  body.emplace("error", Value(std::move(error)));
  body.emplace("receipt", std::move(receipt));
  if (preview) body.emplace("preview", std::move(*preview));
  return serve::write_json_response(ctx, status, Value(std::move(body)));
}

Object error_object(std::string_view code, std::string_view message) {
  Object e;
  e.emplace("code", std::string(code));
  e.emplace("message", std::string(message));
  return e;
}

std::vector<Value> array_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_array() ? m->as_array() : std::vector<Value>{};
}

bool is_true(const Value* v) { return v && v->is_bool() && v->as_bool(); }

std::expected<app::AppSnapshot, serve::ServeError> load_snapshot(const std::filesystem::path& app_dir) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
  return std::move(*snapshot);
}

Value warnings_value(const std::vector<Value>& warnings) { return Value(Array(warnings.begin(), warnings.end())); }

// Everything the common steps of a start compute, handed to the road that writes.
struct StartState {
  SessionValues ids;
  ResolvedAgentInterface resolved;
  ProjectionActorContext actor;
  std::optional<ForkSourceResolution> fork;
  Value payload;
  std::string payload_text;
  std::string actor_digest;
  std::string reference;
  Value draft;
  Value target;
  std::string target_kind;
  std::vector<Value> diagnostics;
  std::optional<app::ObserveWritePolicyContext> policy;
  SessionStartIdempotency idempotency;
  const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start() const {
    return *resolved.interface.session_start;
  }
  std::string base() const { return agent_chat_session_base_path(ids.agent_id, ids.interface_id, ids.session_id); }
};

Value projection_object(const StartState& s) {
  Object p;
  p.emplace("projection_id", s.resolved.interface.projection);
  return Value(std::move(p));
}

Value preview_request(const StartState& s, const std::optional<std::string>& client_key, Value preview_mode) {
  Object draft;
  draft.emplace("observation", s.draft);
  draft.emplace("write_policy", nullable(s.start().start_write_policy));
  Object idempotency;
  idempotency.emplace("key", nullable(client_key));
  Object request;
  request.emplace("target", s.target);
  request.emplace("draft", Value(std::move(draft)));
  request.emplace("preview", std::move(preview_mode));
  request.emplace("idempotency", Value(std::move(idempotency)));
  return Value(std::move(request));
}

Value default_preview_mode() {
  Object mode;
  mode.emplace("mode", "mapper_and_replay");
  return Value(std::move(mode));
}

app::ObserveCommand start_observe_command(const StartState& s) {
  app::ObserveCommand command;
  command.lineage = s.ids.lineage_id;
  command.kind = s.start().observation_kind;
  command.payload = s.payload_text;
  command.source = s.start().source;
  command.observation_ref = s.reference;
  command.create_lineage = s.start().create_lineage;
  return command;
}

bool idempotency_conflict(const app::AppCommandError& e) {
  return app::error_code(e) == app::CommandErrorCode::IdempotencyConflict;
}

HandlerResult idempotency_conflict_answer(RequestContext& ctx, const StartState& s) {
  return denial(ctx, 409,
                error_object("session_start.idempotency_conflict",
                             "The session start idempotency identity was reused with different context or payload."),
                session_start_denied_receipt(s.ids, s.resolved.interface, s.actor_digest, "idempotency_conflict"));
}

// L1 to L7: fork, append, event, refresh, answer.
HandlerResult local_road(RequestContext& ctx, StartState& s) {
  const auto& app_dir = ctx.state.app_dir;
  std::optional<Value> fork_receipt;
  bool created_by_fork = false;
  if (s.fork) {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    const bool existed = store->lineage(s.ids.lineage_id).has_value();
    Object metadata;
    metadata.emplace("source", "agent-interface-session-start");
    metadata.emplace("agent_id", s.ids.agent_id);
    metadata.emplace("interface_id", s.ids.interface_id);
    metadata.emplace("session_id", s.ids.session_id);
    metadata.emplace("fork_source_lineage_id", s.fork->source_lineage_id);
    metadata.emplace("requested_source_head", s.fork->requested_source_head);
    metadata.emplace("observed_source_head", s.fork->observed_source_head);
    auto forked = serve::from_store(store->fork_lineage_as(s.fork->source_lineage_id, s.fork->forked_observation_id,
                                                           s.ids.lineage_id, Value(std::move(metadata))));
    if (!forked) return std::unexpected(forked.error());
    fork_receipt = fork_source_receipt_json(*s.fork);
    created_by_fork = !existed;
  }
  app::ObserveCommand command = start_observe_command(s);
  command.idempotency_key = s.idempotency.idempotency_key;
  command.idempotency_digest = s.idempotency.idempotency_digest;
  command.idempotency_algorithm = s.idempotency.idempotency_algorithm;
  command.write_policy = s.policy;
  auto observed = app::execute_observe_command(app_dir, command);
  if (!observed) {
    if (idempotency_conflict(observed.error())) return idempotency_conflict_answer(ctx, s);
    return serve::write_error_answer(ctx, serve::app_error_to_http(observed.error()));
  }
  if (auto e = serve::append_observation_event(app_dir, *observed); !e) return std::unexpected(e.error());
  Value run;
  if (!observed->idempotent_replay) {
    auto refreshed = serve::refresh_local_worldview_after_append(app_dir, s.ids.lineage_id);
    if (!refreshed) return std::unexpected(refreshed.error());
    run = serve::to_json_value(*refreshed);
  }
  const std::uint64_t from_head = observed->observation_id == 0 ? 0 : observed->observation_id - 1;
  const std::string base = s.base();

  Object append;
  append.emplace("from_head", from_head);
  append.emplace("idempotency_algorithm", s.idempotency.idempotency_algorithm.value_or("sha256"));
  append.emplace("idempotency_digest", nullable(s.idempotency.idempotency_digest));
  append.emplace("idempotency_key", nullable(s.idempotency.idempotency_key));
  append.emplace("scenario_expected_output", "not_applicable");
  append.emplace("to_head", observed->head);
  Object links;
  links.emplace("events_url", base + "/events?since=head:" + std::to_string(from_head));
  links.emplace("messages_url", base + "/messages");
  links.emplace("provenance_url",
                "/v1/provenance?lineage_id=" + enc(s.ids.lineage_id) + "&observation_ref=" + enc(s.reference));
  links.emplace("transcript_url", base + "/transcript");
  Object refresh;
  refresh.emplace("run", std::move(run));
  Object start_observation;
  start_observation.emplace("kind", s.start().observation_kind);
  start_observation.emplace("observation_address", observed->observation_address);
  start_observation.emplace("observation_id", observed->observation_id);
  start_observation.emplace("observation_ref", observed->observation_ref);

  Object answer;
  answer.emplace("actor_context_digest", s.actor_digest);
  answer.emplace("agent_id", s.ids.agent_id);
  answer.emplace("append_receipt", Value(std::move(append)));
  answer.emplace("fork_source", fork_receipt ? std::move(*fork_receipt) : Value());
  answer.emplace("idempotent_replay", observed->idempotent_replay);
  answer.emplace("interface_id", s.ids.interface_id);
  answer.emplace("lineage_created", s.fork ? created_by_fork : observed->lineage_created);
  answer.emplace("lineage_id", s.ids.lineage_id);
  answer.emplace("links", Value(std::move(links)));
  answer.emplace("policy_diagnostics", Value(Array(s.diagnostics.begin(), s.diagnostics.end())));
  answer.emplace("projection", projection_object(s));
  answer.emplace("refresh", Value(std::move(refresh)));
  answer.emplace("session_id", s.ids.session_id);
  answer.emplace("start_observation", Value(std::move(start_observation)));
  answer.emplace("started", true);
  answer.emplace("warnings", warnings_value(session_start_preview_warnings(s.actor.source, {})));
  return serve::write_json_response(ctx, 200, Value(std::move(answer)));
}

// The scenario road: the start recorded as one line of a scenario file.
HandlerResult scenario_road(RequestContext& ctx, StartState& s, const app::AppSnapshot& snapshot,
                            const std::optional<std::uint64_t>& expected_head) {
  const auto& app_dir = ctx.state.app_dir;
  Object draft;
  draft.emplace("observation", s.draft);
  draft.emplace("write_policy", nullable(s.start().start_write_policy));
  Object idempotency;
  idempotency.emplace("algorithm", nullable(s.idempotency.idempotency_algorithm));
  idempotency.emplace("digest", nullable(s.idempotency.idempotency_digest));
  idempotency.emplace("key", nullable(s.idempotency.idempotency_key));
  Object request_object;
  request_object.emplace("target", s.target);
  request_object.emplace("draft", Value(std::move(draft)));
  request_object.emplace("preview", default_preview_mode());
  request_object.emplace("expected_head", expected_head ? Value(*expected_head) : Value());
  request_object.emplace("idempotency", Value(std::move(idempotency)));
  const Value request(std::move(request_object));

  auto resolved = workbench::resolve_scenario_observation_target(app_dir, s.target, request, "session start", true);
  if (!resolved) return workbench::write_scenario_observation_target_error(ctx, resolved.error());
  auto preview =
      app::observation_preview(snapshot, agent_session_start_append_admission_preview_request(s.target, request));
  if (!preview) return std::unexpected(serve::app_error(std::move(preview.error())));
  if (!is_true(member(*preview, "append_allowed"))) {
    Object body;
    body.emplace("error",
                 Value(error_object("observation.preview_denied", "Scenario session start failed preview admission.")));
    body.emplace("preview", std::move(*preview));
    return serve::write_json_response(ctx, 409, Value(std::move(body)));
  }

  workbench::ScenarioAppendRequest append;
  append.scenario_path = resolved->scenario_path;
  append.file = resolved->scenario_file_path;
  append.draft = &s.draft;
  append.expected_head = expected_head;
  const std::string kind = s.start().observation_kind;
  const std::string reference = s.reference;
  append.recognize =
      [&](const std::vector<core::canonical::Observation>& observations) -> std::optional<std::uint64_t> {
    for (std::size_t i = 0; i < observations.size(); ++i) {
      if (observations[i].kind == kind && observations[i].ref == reference) return i + 1;
    }
    return std::nullopt;
  };
  auto outcome = workbench::append_scenario_observation(append);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->stale_at) {
    return serve::write_error_response(ctx, 409, "observation_target.stale_head",
                                       "Scenario target is stale: request referenced " +
                                           std::to_string(*expected_head) + ", current head is " +
                                           std::to_string(*outcome->stale_at) + ".");
  }
  const bool replay = outcome->already_recorded.has_value();
  const workbench::ScenarioAppend& recorded = replay ? *outcome->already_recorded : *outcome->appended;
  const std::string& path = resolved->scenario_path;
  const std::string lineage_id = workbench::scenario_lineage_id_for_scenario_path(app_dir, path);
  const std::string expected_output = workbench::scenario_expected_output_status(app_dir, path);
  const std::string worldview_id = "worldview:scenario:" + path;
  const std::string worldview = enc(worldview_id);
  const std::string base = s.base();
  const std::uint64_t count = recorded.from_head;

  Object append_receipt;
  append_receipt.emplace("from_head", count);
  append_receipt.emplace("idempotency_algorithm", s.idempotency.idempotency_algorithm.value_or("sha256"));
  append_receipt.emplace("idempotency_digest", nullable(s.idempotency.idempotency_digest));
  append_receipt.emplace("idempotency_key", nullable(s.idempotency.idempotency_key));
  append_receipt.emplace("scenario_expected_output", expected_output);
  append_receipt.emplace("to_head", recorded.to_head);
  Object links;
  links.emplace("events_url", base + "/events?since=head:" + std::to_string(count));
  links.emplace("messages_url", base + "/messages");
  links.emplace("provenance_url",
                "/v1/provenance?worldview_id=" + worldview + "&observation_ref=" + enc(recorded.observation.ref));
  links.emplace("transcript_url", base + "/transcript");
  Object run;
  run.emplace("derived_copy", resolved->derived_copy);
  run.emplace("expected_output", expected_output);
  run.emplace("scenario_file", path);
  run.emplace("status", replay ? "scenario_session_start_idempotent_replay" : "scenario_session_start_recorded");
  run.emplace("target_kind", "scenario_file");
  Object refresh;
  refresh.emplace("effects_url", "/v1/effects?worldview_id=" + worldview);
  refresh.emplace("events_url", "/v1/events?scenario=" + enc(path));
  refresh.emplace("facts_url", "/v1/facts?worldview_id=" + worldview);
  refresh.emplace("intents_url", "/v1/intents?worldview_id=" + worldview);
  refresh.emplace("lineage_url", "/v1/lineages/" + lineage_id);
  refresh.emplace("observations_url", "/v1/scenarios/" + enc(path) + "?from_head=" + std::to_string(count));
  refresh.emplace("run", Value(std::move(run)));
  refresh.emplace("scenario_file", path);
  refresh.emplace("worldview_id", worldview_id);
  Object start_observation;
  start_observation.emplace("kind", s.start().observation_kind);
  start_observation.emplace("observation_address", lineage_id + "#" + std::to_string(recorded.number));
  start_observation.emplace("observation_id", recorded.number);
  start_observation.emplace("observation_ref", recorded.observation.ref);
  auto warnings = session_start_preview_warnings(s.actor.source, {});
  Object review;
  review.emplace("code", "scenario_expected_output.needs_review");
  review.emplace("message",
                 "Scenario session start does not rewrite expected output; review the associated expected file "
                 "before treating this Scenario as verified.");
  review.emplace("severity", "warning");
  warnings.emplace_back(std::move(review));

  Object answer;
  answer.emplace("actor_context_digest", s.actor_digest);
  answer.emplace("agent_id", s.ids.agent_id);
  answer.emplace("append_receipt", Value(std::move(append_receipt)));
  answer.emplace("idempotent_replay", replay);
  answer.emplace("interface_id", s.ids.interface_id);
  answer.emplace("lineage_created", false);
  answer.emplace("lineage_id", lineage_id);
  answer.emplace("links", Value(std::move(links)));
  answer.emplace("policy_diagnostics", Value(Array(s.diagnostics.begin(), s.diagnostics.end())));
  answer.emplace("projection", projection_object(s));
  answer.emplace("refresh", Value(std::move(refresh)));
  answer.emplace("session_id", s.ids.session_id);
  answer.emplace("start_observation", Value(std::move(start_observation)));
  answer.emplace("started", true);
  answer.emplace("warnings", warnings_value(warnings));
  return serve::write_json_response(ctx, 200, Value(std::move(answer)));
}

}  // namespace

std::string generated_session_id() {
  static std::atomic<std::uint64_t> counter{0};
  const auto millis = static_cast<unsigned long long>(app::unix_timestamp_millis());
  return "session-" + std::to_string(::getpid()) + "-" + std::to_string(millis) + "-" +
         std::to_string(counter.fetch_add(1) + 1);
}

std::vector<std::string> missing_actor_context(const std::vector<std::string>& required,
                                               const ProjectionActorContext& actor) {
  auto filled = [](const std::optional<std::string>& v) { return v && !core::text::is_blank(*v); };
  std::vector<std::string> missing;
  for (const auto& name : required) {
    bool ok = false;
    if (name == "scopes") {
      ok = !actor.scopes.empty();
    } else if (name == "actor_id") {
      ok = filled(actor.actor_id);
    } else if (name == "tenant_id") {
      ok = filled(actor.tenant_id);
    } else if (name == "session_id") {
      ok = filled(actor.session_id);
    } else if (name == "actor_kind") {
      ok = actor.actor_kind.has_value();
    }
    if (!ok) missing.push_back(name);
  }
  return missing;
}

std::string session_start_reference(const SessionValues& ids) {
  return "agent-session-start:" + ids.agent_id + ":" + ids.interface_id + ":" + ids.session_id;
}

Value session_start_observation_draft(const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start,
                                      const SessionValues& ids, const Value& payload,
                                      const ProjectionActorContext& actor) {
  Object metadata;
  metadata.emplace("source", start.source);
  metadata.emplace("agent_id", ids.agent_id);
  metadata.emplace("interface_id", ids.interface_id);
  metadata.emplace("session_id", ids.session_id);
  metadata.emplace("actor_context_source", std::string(serve::actor_source_text(actor.source)));
  Object draft;
  draft.emplace("kind", start.observation_kind);
  draft.emplace("ref", session_start_reference(ids));
  draft.emplace("payload", payload);
  draft.emplace("metadata", Value(std::move(metadata)));
  return Value(std::move(draft));
}

std::expected<Value, app::AppCommandError> start_write_policy_verdict(const app::AppSnapshot& snapshot,
                                                                      const app::ObserveCommand& command,
                                                                      const app::ObserveWritePolicyContext& context) {
  // The access facts come from an in-memory replay of the lineage as it stands: judging the
  // policy writes nothing.
  app::AccessFactKeys keys;
  {
    auto store = shell::store::ObservationStore::open_app(snapshot.manifest.app_dir());
    if (!store) return std::unexpected(app::store_error(std::move(store.error())));
    auto record = store->lineage_optional(command.lineage);
    if (!record) return std::unexpected(app::store_error(std::move(record.error())));
    if (*record && (*record)->head_observation_id > 0) {
      auto replayed = snapshot.replay_lineage_result_at_head(command.lineage, "session start policy preview",
                                                             (*record)->head_observation_id);
      if (!replayed) return std::unexpected(std::move(replayed.error()));
      for (const auto& fact : replayed->state.facts) {
        if (fact.relation.starts_with("access.")) keys.insert(app::projection_fact_key(fact.relation, fact.value));
      }
    }
  }
  auto enforced = app::enforce_observe_write_policy_with_access_facts(snapshot, command, context, keys);
  Object verdict;
  verdict.emplace("policy_id", context.write_policy);
  verdict.emplace("lineage_id", command.lineage);
  verdict.emplace("observation_kind", command.kind);
  if (enforced) {
    verdict.emplace("allowed", true);
    verdict.emplace("derived_idempotency_key", nullable(*enforced));
    return Value(std::move(verdict));
  }
  if (app::error_code(enforced.error()) != app::CommandErrorCode::WritePolicyDenied) {
    return std::unexpected(std::move(enforced.error()));
  }
  std::string text = app::message(enforced.error());
  constexpr std::string_view kPrefix = "write_policy.denied: ";
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  verdict.emplace("allowed", false);
  verdict.emplace("code", "write_policy.denied");
  verdict.emplace("message", std::move(text));
  verdict.emplace("severity", "error");
  return Value(std::move(verdict));
}

HandlerResult handle_agent_session_create_or_start(RequestContext& ctx, const std::string& agent_id,
                                                   const std::string& interface_id, HttpAgentSessionStartRequest body) {
  std::string session_id;
  if (body.requested_session_id) {
    session_id = *body.requested_session_id;
  } else if (const auto it = ctx.request.headers.find("x-tesmar-session-id");
             it != ctx.request.headers.end() && !core::text::is_blank(it->second)) {
    session_id = std::string(core::text::trim(it->second));
  } else {
    session_id = generated_session_id();
  }
  return handle_agent_session_start(ctx, agent_id, interface_id, session_id, std::move(body));
}

HandlerResult handle_agent_session_start(RequestContext& ctx, const std::string& agent_id,
                                         const std::string& interface_id, const std::string& raw_session,
                                         HttpAgentSessionStartRequest body) {
  const auto& app_dir = ctx.state.app_dir;
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  if (body.requested_session_id && *body.requested_session_id != *session_id) {
    return serve::write_error_response(ctx, 400, "payload.invalid_json",
                                       "requested_session_id must match the path session id");
  }
  auto resolved = resolve_agent_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  if (!resolved->interface.session_start) return missing_session_start(ctx, agent_id, interface_id);
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  const auto& start = *resolved->interface.session_start;
  if (auto missing = missing_actor_context(start.required_actor_context, *actor); !missing.empty()) {
    return actor_context_missing(ctx, missing);
  }
  auto snapshot = load_snapshot(app_dir);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto lineage = agent_session_start_lineage_id(session_scoped(resolved->interface), start.append_target, *session_id);
  if (!lineage) return std::unexpected(lineage.error());
  auto fork = resolve_agent_interface_fork_source(app_dir, agent_id, interface_id, resolved->interface);
  if (!fork) return serve::write_error_answer(ctx, serve::app_error_to_http(fork.error()));

  StartState s;
  s.ids = SessionValues{agent_id, interface_id, *session_id, *lineage};
  s.resolved = std::move(*resolved);
  s.actor = std::move(*actor);
  s.fork = std::move(*fork);
  auto payload = session_start_payload(s.start().payload_bindings, s.actor, s.ids, body.metadata);
  if (!payload) return std::unexpected(payload.error());
  s.payload = std::move(*payload);
  s.payload_text = core::json::write_compact(s.payload);
  s.actor_digest = agent_session_actor_context_digest(s.actor);
  s.reference = session_start_reference(s.ids);
  s.draft = session_start_observation_draft(s.start(), s.ids, s.payload, s.actor);
  auto target = agent_session_start_observation_target(
      body.expected_head, app_dir, s.ids, s.start(), body.target ? &*body.target : nullptr, body.derived_scenario_path);
  if (!target) return std::unexpected(target.error());
  s.target = std::move(*target);
  s.target_kind = agent_session_start_target_kind(&s.target);
  const Value request = preview_request(s, body.idempotency_key, default_preview_mode());
  if (s.target_kind == "scenario_file") {
    auto checked = workbench::resolve_scenario_observation_target(app_dir, s.target, request, "session start", false);
    if (!checked) return workbench::write_scenario_observation_target_error(ctx, checked.error());
  }
  auto preview =
      app::observation_preview(*snapshot, agent_session_start_append_admission_preview_request(s.target, request));
  if (!preview) return std::unexpected(serve::app_error(std::move(preview.error())));
  s.diagnostics = array_member(*preview, "policy_diagnostics");
  if (!is_true(member(*preview, "append_allowed"))) {
    Object error = error_object("session_start.target_unavailable", "The start observation failed preview admission.");
    error.emplace("diagnostics", Value(Array(s.diagnostics.begin(), s.diagnostics.end())));
    return denial(ctx, 409, std::move(error),
                  session_start_denied_receipt(s.ids, s.resolved.interface, s.actor_digest, "target_unavailable"),
                  std::move(*preview));
  }
  if (const auto& policy = s.start().start_write_policy) {
    s.policy = session_start_write_policy_context(*policy, s.actor, s.ids, body.metadata);
    auto verdict = start_write_policy_verdict(*snapshot, start_observe_command(s), *s.policy);
    if (!verdict) {
      Object error = error_object("session_start.authority_unavailable", app::message(verdict.error()));
      error.emplace("policy_id", *policy);
      return denial(ctx, 409, std::move(error),
                    session_start_denied_receipt(s.ids, s.resolved.interface, s.actor_digest, "authority_unavailable"));
    }
    const bool allowed = is_true(member(*verdict, "allowed"));
    s.diagnostics.push_back(std::move(*verdict));
    if (!allowed) {
      Object error = error_object("session_start.policy_denied", "The start policy did not admit this session.");
      error.emplace("diagnostics", Value(Array(s.diagnostics.begin(), s.diagnostics.end())));
      error.emplace("policy_id", *policy);
      return denial(ctx, 403, std::move(error),
                    session_start_denied_receipt(s.ids, s.resolved.interface, s.actor_digest, "policy_denied"));
    }
  }
  auto idempotency = session_start_idempotency(s.start(), s.ids, s.actor, body.metadata, s.payload,
                                               body.idempotency_key, s.actor_digest);
  if (!idempotency) return std::unexpected(idempotency.error());
  s.idempotency = std::move(*idempotency);
  if (s.fork && s.target_kind != "local_lineage") {
    return serve::write_error_response(ctx, 400, "agent_interface.invalid",
                                       "fork_from session_start only supports local_lineage targets");
  }
  if (s.target_kind == "cloud_lineage") {
    return std::unexpected(hosted_road_unavailable("a session start on a cloud_lineage target"));
  }
  if (s.target_kind == "scenario_file") return scenario_road(ctx, s, *snapshot, body.expected_head);
  return local_road(ctx, s);
}

}  // namespace tesmar::cli::sessions
