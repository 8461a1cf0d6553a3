#include "cli/serve/adapters.hpp"

#include <cstdlib>

#include "cli/app/observe.hpp"
#include "cli/app/run.hpp"
#include "cli/http/query.hpp"
#include "cli/serve/lineage_events.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/router.hpp"
#include "cli/serve/routes.hpp"
#include "cli/serve/store_access.hpp"
#include "core/digest/sha256.hpp"
#include "core/text/utf8.hpp"
#include "shell/ledger/fact_plane.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Object;
using core::json::Value;

HandlerResult invalid_body(RequestContext& ctx, std::string_view message) {
  return write_error_response(ctx, 400, "payload.invalid_json", message);
}

app::RunCommand run_command(const std::string& lineage_id, const std::string& run_id, const RunOptions& options) {
  app::RunCommand command;
  command.lineage = lineage_id;
  command.run_id = run_id;
  command.max_rounds = options.max_rounds;
  command.max_effects = options.max_effects;
  command.once = options.once;
  command.effect_authority = options.effect_mode;
  return command;
}

// The shared road of both adapters once the request is checked: append under the lease, write
// the observation's event, run, release the lease, write the run's events. Answers the observe
// receipt and the run receipt, or has written the refusal itself (`answered`).
struct AdapterOutcome {
  app::ObserveReceipt observed;
  app::RunReceipt run;
};
std::expected<std::optional<AdapterOutcome>, ServeError> append_and_run(RequestContext& ctx,
                                                                        const app::ObserveCommand& observe,
                                                                        const RunOptions& options) {
  const std::string run_id = http_run_id();
  auto lease = ctx.state.runs->try_begin(observe.lineage, run_id);
  if (!lease) {
    if (auto w = write_json_response(ctx, 409, RunConcurrentReceipt(std::move(lease.error()))); !w) {
      return std::unexpected(w.error());
    }
    return std::optional<AdapterOutcome>{};
  }
  auto observed = app::execute_observe_command(ctx.state.app_dir, observe);
  if (!observed) {
    lease->release();
    if (auto w = write_error_answer(ctx, app_error_to_http(observed.error())); !w) return std::unexpected(w.error());
    return std::optional<AdapterOutcome>{};
  }
  if (auto e = append_observation_event(ctx.state.app_dir, *observed); !e) return std::unexpected(e.error());
  auto run = app::execute_run_command(ctx.state.app_dir, run_command(observe.lineage, run_id, options));
  lease->release();
  if (!run) {
    if (auto e = append_run_failed_event(ctx.state.app_dir, observe.lineage, run_id, run.error()); !e) {
      return std::unexpected(e.error());
    }
    if (auto w = write_error_answer(ctx, app_error_to_http(run.error())); !w) return std::unexpected(w.error());
    return std::optional<AdapterOutcome>{};
  }
  if (auto e = append_run_events(ctx.state.app_dir, *run); !e) return std::unexpected(e.error());
  return std::optional<AdapterOutcome>(AdapterOutcome{std::move(*observed), std::move(*run)});
}

std::string compact_json(const Value& v) { return core::json::write_compact(v); }

}  // namespace

std::string webhook_signature(std::string_view secret, std::string_view adapter_id, std::string_view delivery_id,
                              std::string_view kind, const Value& payload) {
  Object document;
  document.emplace("adapter_id", std::string(adapter_id));
  document.emplace("delivery_id", std::string(delivery_id));
  document.emplace("kind", std::string(kind));
  document.emplace("payload", payload);
  return "sha256:" + core::digest::sha256_hex(std::string(secret) + "." + compact_json(Value(std::move(document))));
}

HandlerResult handle_webhook_delivery(RequestContext& ctx, HttpWebhookDeliveryRequest body) {
  if (body.observed_at || body.timestamp) return write_system_time_forbidden(ctx);
  const std::string adapter_id(core::text::trim(ctx.param(0)));
  if (adapter_id.empty()) return invalid_body(ctx, "webhook adapter id must be non-empty");
  const std::string lineage_key(core::text::trim(body.lineage_key));
  if (lineage_key.empty() || lineage_key.find('/') != std::string::npos) {
    return invalid_body(ctx, "webhook lineage_key must be non-empty and must not contain '/'");
  }
  const std::string delivery_id(core::text::trim(body.delivery_id));
  if (delivery_id.empty()) return invalid_body(ctx, "webhook delivery_id must be non-empty");
  const std::string kind(core::text::trim(body.kind));
  if (kind.empty()) return invalid_body(ctx, "webhook kind must be non-empty");
  const std::string secret_env(core::text::trim(body.secret_env));
  if (secret_env.empty()) {
    return write_error_response(ctx, 400, "webhook.secret_unavailable", "webhook secret_env must be non-empty");
  }
  // A delivery may name only the server's own webhook secrets: any other variable (HOME, PATH,
  // a credential) could be guessed or would leak through the signature check.
  const char* secret = secret_env.starts_with(kWebhookSecretEnvPrefix) ? std::getenv(secret_env.c_str()) : nullptr;
  if (!secret || !core::text::is_valid_utf8(secret)) {
    return write_error_response(ctx, 400, "webhook.secret_unavailable",
                                "environment variable '" + secret_env + "' is not set");
  }
  const std::string expected = webhook_signature(secret, adapter_id, delivery_id, kind, body.payload);
  if (!constant_time_equal(core::text::trim(body.signature), expected)) {
    return write_error_response(ctx, 401, "webhook.signature_invalid",
                                "webhook signature did not match the delivery payload");
  }

  const std::string lineage_id = "webhook:" + adapter_id + ":" + lineage_key;
  const std::string reference = "webhook:" + adapter_id + ":" + delivery_id;
  const std::string digest = body.idempotency_digest.value_or(
      "sha256:" + core::digest::sha256_hex("webhook-idempotency-v1." + adapter_id + "." + lineage_key + "." +
                                           delivery_id + "." + kind));
  app::ObserveCommand observe;
  observe.lineage = lineage_id;
  observe.kind = kind;
  observe.payload = compact_json(body.payload);
  observe.source = body.source.value_or("webhook-adapter:" + adapter_id);
  observe.observation_ref = reference;
  observe.idempotency_key = reference;
  observe.idempotency_digest = digest;
  observe.idempotency_algorithm = body.idempotency_algorithm;
  // The contract {"webhook:{id}", ["webhook:"]} always allows creating the adapter's lineages.
  observe.create_lineage = true;
  auto outcome = append_and_run(ctx, observe, body.run);
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return {};
  const auto& [observed, run] = **outcome;

  Object answer;
  answer.emplace("adapter", "webhook");
  answer.emplace("adapter_id", adapter_id);
  answer.emplace("lineage_id", lineage_id);
  answer.emplace("lineage_created", observed.lineage_created);
  answer.emplace("delivery_id", delivery_id);
  answer.emplace("observation_address", observed.observation_address);
  answer.emplace("observation_id", observed.observation_id);
  answer.emplace("observation_ref", observed.observation_ref);
  answer.emplace("head", observed.head);
  answer.emplace("idempotent_replay", observed.idempotent_replay);
  answer.emplace("idempotency_digest", digest);
  answer.emplace("run_id", run.run_id);
  answer.emplace("events_url", "/v1/lineages/" + http::percent_encode(lineage_id) +
                                   "/events?since=head:" + std::to_string(observed.head));
  answer.emplace("run", to_json_value(run));
  return write_json_response(ctx, 200, Value(std::move(answer)));
}

std::expected<std::vector<Value>, ServeError> accepted_chat_assistant_messages(const std::filesystem::path& app_dir,
                                                                               const std::string& lineage_id,
                                                                               const std::string& evaluator_digest,
                                                                               std::uint64_t from_head,
                                                                               std::uint64_t to_head) {
  std::vector<Value> messages;
  if (to_head < from_head) return messages;
  auto store = open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto rows = from_store(shell::ledger::read_fact_plane(*store, lineage_id, evaluator_digest, from_head, to_head));
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows) {
    if (row.relation != "chat.assistant_message" || row.change != shell::ledger::AuditPlaneChange::Add) continue;
    Object message;
    message.emplace("fact_id", row.subject_id);
    message.emplace("relation", row.relation);
    message.emplace("committed_head", row.committed_head);
    message.emplace("value", row.value.to_json_value());
    message.emplace("provenance_url", "/v1/lineages/" + http::percent_encode(lineage_id) +
                                          "/provenance?fact_id=" + http::percent_encode(row.subject_id));
    messages.push_back(Value(std::move(message)));
  }
  std::reverse(messages.begin(), messages.end());
  return messages;
}

HandlerResult handle_chat_message(RequestContext& ctx, HttpChatMessageRequest body) {
  if (body.observed_at || body.timestamp) return write_system_time_forbidden(ctx);
  const std::string session_id(core::text::trim(ctx.param(0)));
  if (session_id.empty()) return invalid_body(ctx, "chat session id must be non-empty");
  const std::string message_id(core::text::trim(body.message_id));
  if (message_id.empty()) return invalid_body(ctx, "chat message_id must be non-empty");
  if (core::text::is_blank(body.text)) return invalid_body(ctx, "chat text must be non-empty");

  const std::string lineage_id = "chat:" + session_id;
  const std::string key = body.idempotency_key.value_or("chat:" + session_id + ":" + message_id);
  Object payload;
  payload.emplace("message_id", message_id);
  payload.emplace("session_id", session_id);
  payload.emplace("text", body.text);
  app::ObserveCommand observe;
  observe.lineage = lineage_id;
  observe.kind = "chat.user_message";
  observe.payload = compact_json(Value(std::move(payload)));
  observe.source = body.source.value_or("chat-adapter");
  observe.observation_ref = key;
  observe.idempotency_key = key;
  observe.idempotency_digest = body.idempotency_digest;
  observe.idempotency_algorithm = body.idempotency_algorithm;
  observe.create_lineage = true;  // the contract {"chat", ["chat:"]} always allows it
  auto outcome = append_and_run(ctx, observe, body.run);
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return {};
  const auto& [observed, run] = **outcome;
  auto messages = accepted_chat_assistant_messages(ctx.state.app_dir, lineage_id, run.worldview.evaluator_digest,
                                                   observed.head, run.to_head);
  if (!messages) return std::unexpected(messages.error());

  Object answer;
  answer.emplace("adapter", "chat");
  answer.emplace("session_id", session_id);
  answer.emplace("lineage_id", lineage_id);
  answer.emplace("lineage_created", observed.lineage_created);
  answer.emplace("observation_address", observed.observation_address);
  answer.emplace("observation_id", observed.observation_id);
  answer.emplace("observation_ref", observed.observation_ref);
  answer.emplace("head", observed.head);
  answer.emplace("run_id", run.run_id);
  answer.emplace("events_url", "/v1/lineages/" + http::percent_encode(lineage_id) + "/events?since=head:" +
                                   std::to_string(observed.head) + "&relation=chat.assistant_message");
  answer.emplace("run", to_json_value(run));
  answer.emplace("assistant_messages", core::json::Array(std::make_move_iterator(messages->begin()),
                                                         std::make_move_iterator(messages->end())));
  return write_json_response(ctx, 200, Value(std::move(answer)));
}

}  // namespace tesmar::cli::serve
