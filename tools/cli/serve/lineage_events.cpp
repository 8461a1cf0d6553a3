#include "cli/serve/lineage_events.hpp"

#include <algorithm>
#include <atomic>

#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/serve/utilities.hpp"
#include "shell/ledger/effect_record_json.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::Object;
using core::json::Value;

template <class Record>
Value ledger_json(const Record& r) {
  auto w = core::json::Writer::tree();
  shell::ledger::write_json(w, r);
  return w.take_value();
}

std::string_view request_event_type(shell::ledger::EffectRequestStatus status) {
  using S = shell::ledger::EffectRequestStatus;
  switch (status) {
    case S::Admitted:
      return "intent.admitted";
    case S::Started:
      return "effect.started";
    case S::Succeeded:
      return "effect.succeeded";
    case S::Failed:
      return "effect.failed";
    case S::ReconcileRequired:
      return "reconciliation.required";
    case S::Blocked:
      return "effect.blocked";
  }
  return "intent.admitted";
}

// The diagnostic of the latest attempt whose model capture carries one, or null.
Value model_diagnostic(const std::vector<shell::ledger::EffectAttemptRecord>& attempts) {
  for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
    if (it->llm_capture && it->llm_capture->response.diagnostic) {
      return it->llm_capture->response.diagnostic->to_json_value();
    }
  }
  return Value();
}

Object run_payload(const app::RunReceipt& receipt) {
  Object p;
  p.emplace("lineage_id", receipt.lineage_id);
  p.emplace("run_id", receipt.run_id);
  return p;
}

}  // namespace

std::string observation_payload_string(const Value* payload) {
  if (!payload) return "null";
  if (payload->is_string()) return payload->as_string();
  return core::json::write_compact(*payload);
}

std::expected<void, ServeError> append_observation_event(const std::filesystem::path& app_dir,
                                                         const app::ObserveReceipt& receipt) {
  if (receipt.idempotent_replay) return {};
  auto store = open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  const std::uint64_t since = receipt.observation_id == 0 ? 0 : receipt.observation_id - 1;
  auto observations = store->read_lineage_since(receipt.lineage_id, since);
  if (!observations) return std::unexpected(store_error(std::move(observations.error())));
  Value stored;
  for (const auto& o : *observations) {
    if (o.observation_id == receipt.observation_id) {
      stored = stored_observation_json(o);
      break;
    }
  }
  Object data;
  data.emplace("lineage_id", receipt.lineage_id);
  data.emplace("observation_id", receipt.observation_id);
  data.emplace("observation_ref", receipt.observation_ref);
  data.emplace("head", receipt.head);
  data.emplace("observation", std::move(stored));
  data.emplace("receipt", to_json_value(receipt));
  auto event =
      store->append_lineage_event(receipt.lineage_id, receipt.head, std::nullopt, "observation.appended", Value(data));
  if (!event) return std::unexpected(store_error(std::move(event.error())));
  return {};
}

std::expected<void, ServeError> append_run_events(const std::filesystem::path& app_dir,
                                                  const app::RunReceipt& receipt) {
  auto store = open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  const std::string& lineage = receipt.lineage_id;
  const std::string& digest = receipt.worldview.evaluator_digest;
  const std::string status(app::run_status_text(receipt.status));
  auto append = [&](std::uint64_t head, std::string_view type, Object payload) -> std::expected<void, ServeError> {
    auto e = store->append_lineage_event(lineage, head, receipt.run_id, type, Value(std::move(payload)));
    if (!e) return std::unexpected(store_error(std::move(e.error())));
    return {};
  };

  Object evaluation = run_payload(receipt);
  evaluation.emplace("from_head", receipt.from_head);
  evaluation.emplace("to_head", receipt.to_head);
  evaluation.emplace("evaluator_digest", digest);
  evaluation.emplace("world_digest", receipt.world_digest);
  evaluation.emplace("status", status);
  if (auto r = append(receipt.to_head, "evaluation.completed", std::move(evaluation)); !r) return r;

  // Only the rows this run committed: from the head it started at (its first replay evaluates the
  // observations appended before it) to the head it reached. Rows of earlier runs already have
  // their events; writing them again would repeat every earlier fact delta in the event log.
  auto facts = shell::ledger::read_fact_plane(*store, lineage, digest, receipt.from_head, receipt.to_head);
  if (!facts) return std::unexpected(store_error(std::move(facts.error())));
  for (const auto& row : *facts) {
    Object p = run_payload(receipt);
    p.emplace("relation", row.relation);
    p.emplace("fact", to_json_value(row));
    if (auto r = append(row.committed_head, "fact.delta", std::move(p)); !r) return r;
  }

  auto intents = shell::ledger::read_intent_plane(*store, lineage, digest, receipt.from_head, receipt.to_head);
  if (!intents) return std::unexpected(store_error(std::move(intents.error())));
  for (const auto& row : *intents) {
    Object p = run_payload(receipt);
    p.emplace("relation", row.intent_relation);
    p.emplace("intent", to_json_value(row));
    if (auto r = append(row.committed_head, "intent.admitted", std::move(p)); !r) return r;
  }

  auto requests = shell::ledger::list_effect_requests(*store, lineage, digest);
  if (!requests) return std::unexpected(store_error(std::move(requests.error())));
  for (const auto& request : *requests) {
    auto attempts = shell::ledger::list_effect_attempts(*store, request.request_id);
    if (!attempts) return std::unexpected(store_error(std::move(attempts.error())));
    Object p = run_payload(receipt);
    p.emplace("relation", request.intent_relation);
    p.emplace("request", ledger_json(request));
    p.emplace("diagnostic", model_diagnostic(*attempts));
    if (auto r = append(request.observation_head, request_event_type(request.status), std::move(p)); !r) return r;
  }

  for (const auto& warning : receipt.warnings) {
    Object p = run_payload(receipt);
    p.emplace("warning", to_json_value(warning));
    if (auto r = append(receipt.to_head, "run.warning", std::move(p)); !r) return r;
  }

  Object closing = run_payload(receipt);
  closing.emplace("status", status);
  core::json::Array warnings;
  for (const auto& warning : receipt.warnings) warnings.push_back(to_json_value(warning));
  closing.emplace("warnings", std::move(warnings));
  closing.emplace("receipt", to_json_value(receipt));
  return append(receipt.to_head, status == "failed" ? "run.failed" : "run.completed", std::move(closing));
}

std::expected<void, ServeError> append_run_failed_event(const std::filesystem::path& app_dir,
                                                        const std::string& lineage_id, const std::string& run_id,
                                                        const app::AppCommandError& error) {
  auto store = open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineage = store->lineage(lineage_id);
  if (!lineage) return {};
  const ErrorAnswer answer = app_error_to_http(error);
  Object error_object;
  error_object.emplace("code", answer.code);
  error_object.emplace("message", answer.message);
  Object payload;
  payload.emplace("lineage_id", lineage_id);
  payload.emplace("run_id", run_id);
  payload.emplace("error", std::move(error_object));
  auto e = store->append_lineage_event(lineage_id, lineage->head_observation_id, run_id, "run.failed",
                                       Value(std::move(payload)));
  if (!e) return std::unexpected(store_error(std::move(e.error())));
  return {};
}

std::string refresh_run_id(const std::string& lineage_id) {
  // Run ids are unique in the store: two appends refreshed within one millisecond would
  // otherwise get the same id and the second refresh would fail after its append. The
  // milliseconds handed out by this process therefore only ever increase.
  static std::atomic<std::uint64_t> last{0};
  const auto now = static_cast<std::uint64_t>(app::unix_timestamp_millis());
  std::uint64_t previous = last.load();
  std::uint64_t millis = 0;
  do {
    millis = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, millis));
  return "studio-refresh-" + sanitized_scenario_slug(lineage_id) + "-" + std::to_string(millis);
}

std::expected<app::RunReceipt, ServeError> refresh_local_worldview_after_append(const std::filesystem::path& app_dir,
                                                                                const std::string& lineage_id) {
  app::RunCommand command;
  command.lineage = lineage_id;
  command.run_id = refresh_run_id(lineage_id);
  command.max_rounds = 1;
  command.max_effects = 0;
  command.once = true;
  command.effect_authority = app::EffectAuthorityMode::Shadow;
  auto receipt = app::execute_run_command(app_dir, command);
  if (!receipt) return std::unexpected(app_error(std::move(receipt.error())));
  if (auto events = append_run_events(app_dir, *receipt); !events) return std::unexpected(events.error());
  return std::move(*receipt);
}

}  // namespace tesmar::cli::serve
