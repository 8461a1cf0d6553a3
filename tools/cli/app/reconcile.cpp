#include "cli/app/reconcile.hpp"

#include <limits>

#include "cli/app/remote.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace inspection = shell::inspection;
namespace ledger = shell::ledger;
namespace sc = shell::inspection::shell_command;

std::uint64_t unix_millis_or_zero() {
  const std::int64_t ms = core::time::system_unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

template <class Enum, class Text>
void optional_label(core::json::Writer& w, std::string_view key, const std::optional<Enum>& value, Text text) {
  w.key(key);
  if (value) {
    w.string(text(*value));
  } else {
    w.null();
  }
}

void optional_string(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

// A snapshot of the attempt and its request at the moment of the decision. Written through a
// value tree, so the keys come out in ascending byte order whatever order they are added in.
std::string reconciliation_payload(const ledger::EffectAttemptWithRequest& item, const std::string& attempt_id,
                                   ledger::EffectReconcileResolution resolution) {
  const auto& request = item.request;
  const auto& attempt = item.attempt;
  auto w = core::json::Writer::tree();
  w.begin_object();
  w.member("attempt_id", attempt_id);
  w.key("attempt_no");
  w.unsigned_integer(attempt.attempt_no);
  w.member("capability", shell::capabilities::text(request.binding.capability));
  w.member("effect_state", ledger::text(attempt.state));
  optional_string(w, "error_message", attempt.error_message);
  w.member("evaluator_digest", request.evaluator_digest);
  w.key("first_attempt_admitted_at_ms");
  w.unsigned_integer(attempt.first_attempt_admitted_at_ms);
  optional_string(w, "idempotency_key", attempt.idempotency_key);
  w.member("intent_relation", request.intent_relation);
  w.member("lineage_id", request.lineage_id);
  w.key("next_retry_ready_at_ms");
  if (attempt.next_retry_ready_at_ms) {
    w.unsigned_integer(*attempt.next_retry_ready_at_ms);
  } else {
    w.null();
  }
  w.key("normalized_request");
  attempt.normalized_request.write_json(w);
  w.member("request_digest", attempt.request_digest);
  w.member("request_id", request.request_id);
  w.member("resolution", ledger::text(resolution));
  optional_string(w, "resource_name", request.binding.resource);
  w.member("retry_class", ledger::text(attempt.retry_class));
  optional_label(w, "retry_decision", attempt.retry_decision, [](auto v) { return shell::capabilities::text(v); });
  optional_label(w, "retry_exhaustion_reason", attempt.retry_exhaustion_reason,
                 [](auto v) { return shell::capabilities::text(v); });
  w.key("retry_policy");
  attempt.retry_policy.write_json(w);
  w.member("retry_policy_digest", attempt.retry_policy_digest);
  w.member("retry_policy_id", attempt.retry_policy_id);
  optional_string(w, "retry_scheduled_at", attempt.retry_scheduled_at);
  optional_label(w, "terminal_kind", attempt.terminal_kind, [](auto v) { return ledger::text(v); });
  w.end_object();
  return core::json::write_compact(w.take_value());
}

std::expected<std::string, AppCommandError> local_app_dir(const std::filesystem::path& start) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(found.error())}});
  return std::move(*found);
}

}  // namespace

std::expected<inspection::ReconcileResolutionCommit, AppCommandError> commit_reconcile_resolution(
    const std::filesystem::path& app_dir, const std::string& attempt_id, ledger::EffectReconcileResolution resolution) {
  auto store = shell::store::ObservationStore::open_app(app_dir);
  if (!store) return std::unexpected(store_error(std::move(store.error())));
  const auto parsed = ledger::parse_effect_attempt_id(attempt_id);
  if (!parsed) {
    return std::unexpected(AppCommandError{AppCommandError::InvalidEffectAttemptId{attempt_id}});
  }
  const auto& [request_id, attempt_no] = *parsed;
  auto waiting = ledger::reconcile_required_effect_attempt(*store, request_id, attempt_no);
  if (!waiting) return std::unexpected(store_error(std::move(waiting.error())));
  if (!*waiting || (*waiting)->attempt.state != ledger::EffectAttemptState::ReconcileRequired) {
    return std::unexpected(AppCommandError{AppCommandError::AttemptNotAwaitingReconciliation{attempt_id}});
  }
  const std::string timestamp = core::time::system_timestamp_utc_millis();
  const std::string canonical_id = ledger::effect_attempt_id(request_id, attempt_no);

  core::canonical::Observation observation;
  observation.kind = std::string(kEffectReconciliationKind);
  observation.payload = reconciliation_payload(**waiting, canonical_id, resolution);
  observation.ref = std::string(kEffectReconciliationKind) + ":" + request_id + ":" + std::to_string(attempt_no) + ":" +
                    std::to_string(unix_millis_or_zero());
  observation.observed_at = timestamp;
  observation.source = "manual.append_observation";

  const std::int64_t now_ms = core::time::system_unix_millis();
  const std::uint64_t ready_at_ms = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  auto stored = ledger::resolve_reconcile_required_effect_attempt(*store, request_id, attempt_no, resolution, timestamp,
                                                                  ready_at_ms, observation);
  if (!stored) return std::unexpected(store_error(std::move(stored.error())));

  inspection::ReconcileResolutionCommit commit;
  commit.attempt_id = canonical_id;
  commit.request_id = request_id;
  commit.attempt_no = attempt_no;
  commit.resolution = std::string(ledger::text(resolution));
  switch (resolution) {
    case ledger::EffectReconcileResolution::Succeeded:
      commit.resulting_effect_state = ledger::text(ledger::EffectAttemptState::Succeeded);
      commit.resulting_request_status = ledger::text(ledger::EffectRequestStatus::Succeeded);
      break;
    case ledger::EffectReconcileResolution::Failed:
      commit.resulting_effect_state = ledger::text(ledger::EffectAttemptState::Failed);
      commit.resulting_request_status = ledger::text(ledger::EffectRequestStatus::Failed);
      break;
    case ledger::EffectReconcileResolution::Retry:
      commit.resulting_effect_state = ledger::text(ledger::EffectAttemptState::RetryScheduled);
      commit.resulting_request_status = ledger::text(ledger::EffectRequestStatus::Admitted);
      commit.next_attempt_id = ledger::effect_attempt_id(request_id, attempt_no + 1);
      break;
  }
  auto stored_json = core::json::parse(shell::store::to_json(*stored));
  if (!stored_json) {
    return std::unexpected(AppCommandError{AppCommandError::ArtifactJsonEncoding{stored_json.error().text}});
  }
  commit.stored_observation = std::move(*stored_json);
  return commit;
}

std::expected<CommandExecution, AppCommandError> execute_inspect_reconcile_command(const std::filesystem::path& start) {
  auto app_dir = local_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  auto remote = try_remote_command(*app_dir, sc::ListReconcileAttempts{});
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (*remote) return command_execution_from_response(std::move(**remote));
  auto store = shell::store::ObservationStore::open_app(*app_dir);
  if (!store) return std::unexpected(store_error(std::move(store.error())));
  auto attempts = ledger::list_reconcile_required_effect_attempts(*store);
  if (!attempts) return std::unexpected(store_error(std::move(attempts.error())));
  CommandExecution execution;
  execution.ok = true;
  for (auto& item : *attempts) {
    execution.reconcile_attempts.push_back(inspection::reconcile_attempt_summary_from(std::move(item)));
  }
  execution.message = "Found " + std::to_string(execution.reconcile_attempts.size()) + " reconcile-required attempt(s)";
  return execution;
}

std::expected<CommandExecution, AppCommandError> execute_resolve_reconcile_command(
    const std::filesystem::path& start, const std::string& attempt_id, ledger::EffectReconcileResolution resolution) {
  auto app_dir = local_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  auto remote =
      try_remote_command(*app_dir, sc::CommitReconcileResolution{attempt_id, std::string(ledger::text(resolution))});
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (*remote) return command_execution_from_response(std::move(**remote));
  auto commit = commit_reconcile_resolution(*app_dir, attempt_id, resolution);
  if (!commit) return std::unexpected(std::move(commit.error()));
  CommandExecution execution;
  execution.ok = true;
  const auto& stored = commit->stored_observation;
  execution.message = "Appended reconcile resolution observation " + stored.find("lineage_id")->as_string() + "#" +
                      std::to_string(stored.find("observation_id")->as_u64().value_or(0));
  execution.reconcile_commit = std::move(*commit);
  return execution;
}

}  // namespace tesmar::cli::app
