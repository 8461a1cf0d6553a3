// The session start preview: the start's resolution and admission steps, answered with what they
// found instead of an append. A start that would be refused shows up as false flags and
// diagnostics in a 200 answer; only fork-source seeding may write.
#include "cli/app/observation_preview.hpp"
#include "cli/serve/responses.hpp"
#include "cli/sessions/fork_source.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/sessions/session_start.hpp"
#include "cli/sessions/session_start_target.hpp"
#include "cli/workbench/scenario_target.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using serve::HandlerResult;

bool is_true(const Value* v) { return v && v->is_bool() && v->as_bool(); }

Value policy_diagnostic(std::string_view code, std::string message, const std::string& policy) {
  Object d;
  d.emplace("code", std::string(code));
  d.emplace("message", std::move(message));
  d.emplace("policy_id", policy);
  d.emplace("severity", "error");
  return Value(std::move(d));
}

// An entry's relation and value, directly or inside its `fact`.
const Value* fact_part(const Value& entry, std::string_view key) {
  if (const Value* v = member(entry, key)) return v;
  if (const Value* fact = member(entry, "fact")) return member(*fact, key);
  return nullptr;
}

Value derived_access_facts(const Value& preview, const ProjectionActorContext& actor, const std::string& session_id) {
  Array added;
  Array removed;
  if (const Value* deltas = member(preview, "derived_deltas")) {
    if (const Value* a = member(*deltas, "facts_added"); a && a->is_array()) added = a->as_array();
    if (const Value* r = member(*deltas, "facts_removed"); r && r->is_array()) removed = r->as_array();
  }
  bool derived = false;
  if (actor.actor_id) {
    for (const auto& entry : added) {
      const Value* relation = fact_part(entry, "relation");
      const Value* value = fact_part(entry, "value");
      if (!relation || !relation->is_string() || relation->as_string() != "access.chat_session_visible") continue;
      if (!value || !value->is_array() || value->as_array().size() < 2) continue;
      const auto& v = value->as_array();
      if (v[0].is_string() && v[0].as_string() == *actor.actor_id && v[1].is_string() &&
          v[1].as_string() == session_id) {
        derived = true;
        break;
      }
    }
  }
  Object visible;
  visible.emplace("relation", "access.chat_session_visible");
  visible.emplace("would_be_derived", derived);
  Object out;
  out.emplace("chat_session_visible", Value(std::move(visible)));
  out.emplace("facts_added", Value(std::move(added)));
  out.emplace("facts_removed", Value(std::move(removed)));
  return Value(std::move(out));
}

}  // namespace

HandlerResult handle_agent_session_start_preview(serve::RequestContext& ctx, const std::string& agent_id,
                                                 const std::string& interface_id, const std::string& raw_session,
                                                 HttpAgentSessionStartPreviewRequest body) {
  const auto& app_dir = ctx.state.app_dir;
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  auto resolved = resolve_agent_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  if (!resolved->interface.session_start) {
    return serve::write_error_response(
        ctx, 400, "session_start.missing",
        "agent interface '" + agent_id + "." + interface_id + "' does not declare session_start");
  }
  const auto& start = *resolved->interface.session_start;
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  if (auto missing = missing_actor_context(start.required_actor_context, *actor); !missing.empty()) {
    Object error;
    error.emplace("code", "session_start.actor_context_missing");
    error.emplace("message", "Required trusted actor context is absent for this session start.");
    Array names;
    for (const auto& m : missing) names.emplace_back(m);
    error.emplace("missing", Value(std::move(names)));
    Object answer;
    answer.emplace("error", Value(std::move(error)));
    return serve::write_json_response(ctx, 400, Value(std::move(answer)));
  }
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
  auto lineage = agent_session_start_lineage_id(session_scoped(resolved->interface), start.append_target, *session_id);
  if (!lineage) return std::unexpected(lineage.error());
  auto fork = resolve_agent_interface_fork_source(app_dir, agent_id, interface_id, resolved->interface);
  if (!fork) return serve::write_error_answer(ctx, serve::app_error_to_http(fork.error()));
  const SessionValues ids{agent_id, interface_id, *session_id, *lineage};
  auto payload = session_start_payload(start.payload_bindings, *actor, ids, body.metadata);
  if (!payload) return std::unexpected(payload.error());
  const std::string payload_text = core::json::write_compact(*payload);
  const std::string actor_digest = agent_session_actor_context_digest(*actor);
  const Value draft = session_start_observation_draft(start, ids, *payload, *actor);
  auto target = agent_session_start_observation_target(
      body.expected_head, app_dir, ids, start, body.target ? &*body.target : nullptr, body.derived_scenario_path);
  if (!target) return std::unexpected(target.error());
  if (*fork && agent_session_start_target_kind(&*target) != "local_lineage") {
    return serve::write_error_response(ctx, 400, "agent_interface.invalid",
                                       "fork_from session_start preview only supports local_lineage targets");
  }
  Object draft_member;
  draft_member.emplace("observation", draft);
  draft_member.emplace("write_policy", nullable(start.start_write_policy));
  Object idempotency;
  idempotency.emplace("key", nullable(body.idempotency_key));
  Object preview_mode;
  preview_mode.emplace("mode", "mapper_and_replay");
  Object request;
  request.emplace("target", *target);
  request.emplace("draft", Value(std::move(draft_member)));
  request.emplace("preview", body.preview ? *body.preview : Value(std::move(preview_mode)));
  request.emplace("idempotency", Value(std::move(idempotency)));
  auto preview = app::observation_preview(
      *snapshot, agent_session_start_append_admission_preview_request(*target, Value(std::move(request))));
  if (!preview) return std::unexpected(serve::app_error(std::move(preview.error())));
  std::vector<Value> diagnostics;
  if (const Value* d = member(*preview, "policy_diagnostics"); d && d->is_array()) diagnostics = d->as_array();
  bool start_policy_allowed = true;
  if (const auto& policy = start.start_write_policy) {
    const auto context = session_start_write_policy_context(*policy, *actor, ids, body.metadata);
    app::ObserveCommand command;
    command.lineage = *lineage;
    command.kind = start.observation_kind;
    command.payload = payload_text;
    command.source = start.source;
    command.observation_ref = session_start_reference(ids);
    command.idempotency_key = body.idempotency_key;
    command.create_lineage = start.create_lineage;
    auto verdict = start_write_policy_verdict(*snapshot, command, context);
    if (!verdict) {
      diagnostics.push_back(
          policy_diagnostic("session_start.authority_unavailable", app::message(verdict.error()), *policy));
      start_policy_allowed = false;
    } else if (!is_true(member(*verdict, "allowed"))) {
      diagnostics.push_back(
          policy_diagnostic("session_start.policy_denied", "The start policy did not admit this session.", *policy));
      diagnostics.push_back(std::move(*verdict));
      start_policy_allowed = false;
    } else {
      diagnostics.push_back(std::move(*verdict));
    }
  }
  std::vector<Value> warnings;
  if (const Value* w = member(*preview, "warnings"); w && w->is_array()) warnings = w->as_array();
  for (auto& w : session_start_preview_warnings(actor->source, diagnostics)) warnings.push_back(std::move(w));
  Value answer_target = member(*preview, "target") ? *member(*preview, "target") : Value();
  workbench::copy_missing_json_object_fields(answer_target, *target);
  std::string answer_lineage = *lineage;
  if (const Value* l = member(answer_target, "lineage_id"); l && l->is_string()) answer_lineage = l->as_string();
  const Value* normalized = member(*preview, "normalized_observation");

  Object answer;
  answer.emplace("actor_context_digest", actor_digest);
  answer.emplace("agent_id", agent_id);
  answer.emplace("append_allowed", is_true(member(*preview, "append_allowed")) && start_policy_allowed);
  answer.emplace("derived_access_facts", derived_access_facts(*preview, *actor, *session_id));
  answer.emplace("fork_source", *fork ? fork_source_receipt_json(**fork) : Value());
  answer.emplace("interface_id", interface_id);
  answer.emplace("lineage_id", answer_lineage);
  answer.emplace("observation_preview", *preview);
  answer.emplace("policy_diagnostics", Value(Array(diagnostics.begin(), diagnostics.end())));
  answer.emplace("session_id", *session_id);
  answer.emplace("session_start", start.to_json_value());
  answer.emplace("start_observation", normalized ? *normalized : Value());
  answer.emplace("start_policy_allowed", start_policy_allowed);
  answer.emplace("target", std::move(answer_target));
  answer.emplace("warnings", Value(Array(warnings.begin(), warnings.end())));
  return serve::write_json_response(ctx, 200, Value(std::move(answer)));
}

}  // namespace tesmar::cli::sessions
