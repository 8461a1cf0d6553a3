#include "cli/sessions/chat_message.hpp"

#include <algorithm>

#include "cli/app/observe.hpp"
#include "cli/serve/lineage_events.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/run_coordinator.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/session_access.hpp"
#include "cli/workbench/local_dev_seeds.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "shell/ledger/fact_plane.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Object;
using core::json::Value;
using serve::HandlerResult;
using serve::RequestContext;

HandlerResult invalid_body(RequestContext& ctx, std::string_view message) {
  return serve::write_error_response(ctx, 400, "payload.invalid_json", message);
}

// Answers a failed append: a write-policy refusal of a session that was never started is
// reported as such; every other failure through the command-error mapping.
HandlerResult answer_append_failure(RequestContext& ctx, const ResolvedAgentInterface& resolved,
                                    const std::string& lineage_id, const ProjectionActorContext& actor,
                                    const std::string& session_id, const std::string& base,
                                    const app::AppCommandError& error) {
  if (resolved.interface.session_start && app::message(error).starts_with("write_policy.denied:")) {
    auto evidence = agent_chat_session_start_evidence_for_lineage(ctx.state.app_dir, lineage_id, std::nullopt,
                                                                  resolved.interface, actor, session_id);
    if (!evidence) return std::unexpected(evidence.error());
    if (!evidence->present) {
      Object e;
      e.emplace("code", "session.not_started");
      e.emplace("message", "Start this session before sending a message.");
      e.emplace("start_url", base + "/start");
      Object body;
      body.emplace("error", Value(std::move(e)));
      return serve::write_json_response(ctx, 409, Value(std::move(body)));
    }
  }
  return serve::write_error_answer(ctx, serve::app_error_to_http(error));
}

// Records the failure as the run's "run.failed" event, then answers it.
HandlerResult answer_run_failure(RequestContext& ctx, const std::string& lineage_id, const std::string& run_id,
                                 const app::AppCommandError& error) {
  if (auto e = serve::append_run_failed_event(ctx.state.app_dir, lineage_id, run_id, error); !e) {
    return std::unexpected(e.error());
  }
  return serve::write_error_answer(ctx, serve::app_error_to_http(error));
}

}  // namespace

void ChatAssistantMessageProjection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("fact_id", fact_id);
  w.member("relation", relation);
  w.key("committed_head");
  w.unsigned_integer(committed_head);
  w.member("value", value);
  w.member("provenance_url", provenance_url);
  w.end_object();
}

void AgentChatMessageReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("agent_id", agent_id);
  w.member("interface_id", interface_id);
  w.member("session_id", session_id);
  w.member("lineage_id", lineage_id);
  w.member("lineage_policy", lineage_policy);
  w.key("lineage_created");
  w.boolean(lineage_created);
  w.member("observation_address", observation_address);
  w.key("observation_id");
  w.unsigned_integer(observation_id);
  w.member("observation_ref", observation_ref);
  w.key("head");
  w.unsigned_integer(head);
  w.member("run_id", run_id);
  w.member("transcript_url", transcript_url);
  w.member("events_url", events_url);
  w.key("run");
  run.write_json(w);
  w.key("assistant_messages");
  w.begin_array();
  for (const auto& m : assistant_messages) m.write_json(w);
  w.end_array();
  w.end_object();
}

Value agent_chat_payload(const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor,
                         const std::string& session_id, const std::string& message_id, const std::string& text) {
  Object payload;
  payload.insert_or_assign(interface.session_key, session_id);
  payload.insert_or_assign("session_id", session_id);
  payload.insert_or_assign("message_id", message_id);
  if (actor.actor_id) payload.insert_or_assign("actor_id", *actor.actor_id);
  if (actor.actor_kind) payload.insert_or_assign("actor_kind", std::string(serve::actor_kind_text(*actor.actor_kind)));
  if (actor.tenant_id) payload.insert_or_assign("tenant_id", *actor.tenant_id);
  payload.insert_or_assign("text", text);
  return Value(std::move(payload));
}

std::expected<std::vector<ChatAssistantMessageProjection>, ServeError> projected_agent_chat_messages(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& evaluator_digest,
    const std::string& projection, const std::string& output_relation, const ProjectionActorContext& actor,
    std::uint64_t head, const std::string& base_path) {
  std::vector<shell::ledger::FactPlaneEntryRecord> rows;
  {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    auto read = serve::from_store(shell::ledger::read_fact_plane(*store, lineage_id, evaluator_digest, 0, head));
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }
  auto visible = serve::apply_fact_projection(app_dir, projection, actor, std::move(rows));
  if (!visible) return std::unexpected(visible.error());
  std::vector<ChatAssistantMessageProjection> out;
  for (const auto& row : *visible) {
    if (row.relation != output_relation || row.change != shell::ledger::AuditPlaneChange::Add ||
        row.committed_head > head) {
      continue;
    }
    out.push_back(ChatAssistantMessageProjection{row.subject_id, row.relation, row.committed_head,
                                                 row.value.to_json_value(),
                                                 base_path + "/provenance?fact_id=" + enc(row.subject_id)});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.committed_head != b.committed_head) return a.committed_head < b.committed_head;
    return a.fact_id < b.fact_id;
  });
  return out;
}

std::vector<ChatAssistantMessageProjection> assistant_replies_for_message(
    const std::vector<ChatAssistantMessageProjection>& messages, const std::string& message_id) {
  std::vector<ChatAssistantMessageProjection> out;
  for (const auto& m : messages) {
    if (!m.value.is_array() || m.value.as_array().size() < 2) continue;
    const Value& second = m.value.as_array()[1];
    if (second.is_string() && second.as_string() == message_id) out.push_back(m);
  }
  return out;
}

HandlerResult handle_agent_chat_message(RequestContext& ctx, const std::string& agent_id,
                                        const std::string& interface_id, const std::string& raw_session,
                                        serve::HttpChatMessageRequest body) {
  const auto& app_dir = ctx.state.app_dir;
  if (body.observed_at || body.timestamp) return serve::write_system_time_forbidden(ctx);
  auto session_id = validate_agent_chat_session_id(raw_session);
  if (!session_id) return std::unexpected(session_id.error());
  const std::string message_id(core::text::trim(body.message_id));
  if (message_id.empty()) return invalid_body(ctx, "chat message_id must be non-empty");
  if (core::text::is_blank(body.text)) return invalid_body(ctx, "chat text must be non-empty");
  if (body.run.max_rounds > kMaxChatRounds) {
    return invalid_body(ctx, "chat max_rounds must be at most " + std::to_string(kMaxChatRounds));
  }
  if (body.run.max_effects > kMaxChatEffects) {
    return invalid_body(ctx, "chat max_effects must be at most " + std::to_string(kMaxChatEffects));
  }
  auto resolved = resolve_agent_chat_interface(app_dir, agent_id, interface_id);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& interface = resolved->interface;
  if (interface.run == shell::manifest::TesmarAgentInterfaceRunMode::Manual) {
    return std::unexpected(agent_interface_invalid("agent interface '" + agent_id + "." + interface_id +
                                                   "' uses manual run mode; message API requires run = "
                                                   "\"until_quiescent\""));
  }
  auto actor =
      actor_context_for_agent_chat_session(ctx.request.headers, ctx.state.allow_local_auth_fixture, *session_id);
  if (!actor) return std::unexpected(actor.error());
  auto lineage = agent_interface_lineage_id(interface, *session_id);
  if (!lineage) return std::unexpected(lineage.error());
  const auto policy = interface.write_policy ? interface.write_policy : resolved->agent.write_policy;
  if (!policy) {
    return std::unexpected(agent_interface_invalid("agent interface '" + agent_id + "." + interface_id +
                                                   "' must declare write_policy or inherit one from the agent"));
  }
  auto context = serve::observe_write_policy_from_actor_context(*policy, *actor);
  context.write_metadata.insert_or_assign("agent_id", agent_id);
  context.write_metadata.insert_or_assign("interface_id", interface_id);
  context.write_metadata.insert_or_assign("session_id", *session_id);
  const Value payload = agent_chat_payload(interface, *actor, *session_id, message_id, body.text);
  const std::string reference = "agent-chat:" + agent_id + ":" + interface_id + ":" + *session_id + ":" + message_id;
  const std::string base = agent_chat_session_base_path(agent_id, interface_id, *session_id);

  const Value* target = body.target ? &*body.target : nullptr;
  const Value* kind = target && target->is_object() ? target->find("target_kind") : nullptr;
  if (kind && kind->is_string() && kind->as_string() == "cloud_lineage") {
    return std::unexpected(hosted_road_unavailable("a chat message to a cloud_lineage target"));
  }

  const std::string run_id = serve::http_run_id();
  auto lease = ctx.state.runs->try_begin(*lineage, run_id);
  if (!lease) return serve::write_json_response(ctx, 409, serve::RunConcurrentReceipt(std::move(lease.error())));

  app::ObserveCommand command;
  command.lineage = *lineage;
  command.kind = interface.input_observation;
  command.payload = core::json::write_compact(payload);
  command.source = body.source.value_or("agent-interface:" + agent_id + "." + interface_id);
  command.observation_ref = reference;
  command.idempotency_key = body.idempotency_key;
  command.idempotency_digest = body.idempotency_digest;
  command.idempotency_algorithm = body.idempotency_algorithm;
  command.write_policy = std::move(context);
  command.create_lineage = true;
  auto observed = app::execute_observe_command(app_dir, command);
  if (!observed) return answer_append_failure(ctx, *resolved, *lineage, *actor, *session_id, base, observed.error());
  if (auto e = serve::append_observation_event(app_dir, *observed); !e) return std::unexpected(e.error());
  if (auto seeded = workbench::seed_studio_local_dev_projection_imports(app_dir, interface.projection); !seeded) {
    lease->release();
    return answer_run_failure(ctx, *lineage, run_id, seeded.error());
  }
  app::RunCommand run_command;
  run_command.lineage = *lineage;
  run_command.run_id = run_id;
  run_command.model_context_projection =
      serve::run_model_context_projection_from_actor_context(interface.projection, *actor);
  run_command.max_rounds = body.run.max_rounds;
  run_command.max_effects = body.run.max_effects;
  run_command.once = body.run.once;
  run_command.effect_authority = body.run.effect_mode;
  auto run = app::execute_run_command(app_dir, run_command);
  lease->release();
  if (!run) return answer_run_failure(ctx, *lineage, run_id, run.error());
  if (auto e = serve::append_run_events(app_dir, *run); !e) return std::unexpected(e.error());
  auto messages =
      projected_agent_chat_messages(app_dir, *lineage, run->worldview.evaluator_digest, interface.projection,
                                    interface.output_relation, *actor, run->to_head, base);
  if (!messages) return std::unexpected(messages.error());

  AgentChatMessageReceipt receipt;
  receipt.agent_id = agent_id;
  receipt.interface_id = interface_id;
  receipt.session_id = *session_id;
  receipt.lineage_id = *lineage;
  receipt.lineage_policy = std::string(shell::manifest::label(interface.lineage_policy));
  receipt.lineage_created = observed->lineage_created;
  receipt.observation_address = observed->observation_address;
  receipt.observation_id = observed->observation_id;
  receipt.observation_ref = observed->observation_ref;
  receipt.head = observed->head;
  receipt.run_id = run->run_id;
  receipt.transcript_url = base + "/transcript";
  receipt.events_url = base + "/events?since=head:" + std::to_string(observed->head == 0 ? 0 : observed->head - 1);
  receipt.assistant_messages = assistant_replies_for_message(*messages, message_id);
  receipt.run = std::move(*run);
  return serve::write_json_response(ctx, 200, receipt);
}

}  // namespace tesmar::cli::sessions
