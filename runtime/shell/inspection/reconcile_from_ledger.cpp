// Building the reconcile summary of a ledger attempt (kept apart from the record's JSON forms).
#include "core/text/utf8.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/capabilities/retry_schedule.hpp"
#include "shell/inspection/reconcile.hpp"

namespace tesmar::shell::inspection {
namespace {

std::optional<std::string> prompt_bundle_digest_of(const ledger::EffectAttemptRecord& attempt) {
  if (attempt.llm_capture) return attempt.llm_capture->request.prompt_bundle_digest;
  const core::json::Value normalized = attempt.normalized_request.to_json_value();
  const core::json::Value* digest = normalized.find("prompt_bundle_digest");
  if (digest != nullptr && digest->is_string() && !core::text::is_blank(digest->as_string()))
    return digest->as_string();
  return std::nullopt;
}

template <typename E, typename F>
std::optional<std::string> optional_text(const std::optional<E>& v, F text) {
  if (!v) return std::nullopt;
  return std::string(text(*v));
}

}  // namespace

ReconcileAttemptSummary reconcile_attempt_summary_from(ledger::EffectAttemptWithRequest item) {
  auto& request = item.request;
  auto& attempt = item.attempt;
  ReconcileAttemptSummary s;
  s.attempt_id = ledger::effect_attempt_id(request.request_id, attempt.attempt_no);
  s.request_id = request.request_id;
  s.attempt_no = attempt.attempt_no;
  s.lineage_id = std::move(request.lineage_id);
  s.evaluator_digest = std::move(request.evaluator_digest);
  s.observation_head = request.observation_head;
  s.prompt_bundle_digest = prompt_bundle_digest_of(attempt);
  s.intent_relation = std::move(request.intent_relation);
  s.capability = std::string(capabilities::text(request.binding.capability));
  s.resource_name = std::move(request.binding.resource);
  s.request_status = std::string(ledger::text(request.status));
  s.effect_state = std::string(ledger::text(attempt.state));
  s.terminal_kind = optional_text(attempt.terminal_kind, [](auto v) { return ledger::text(v); });
  s.request_digest = std::move(attempt.request_digest);
  s.retry_class = std::string(ledger::text(attempt.retry_class));
  s.retry_policy_id = std::move(attempt.retry_policy_id);
  s.retry_policy_digest = std::move(attempt.retry_policy_digest);
  s.first_attempt_admitted_at_ms = attempt.first_attempt_admitted_at_ms;
  s.retry_decision = optional_text(attempt.retry_decision, [](auto v) { return capabilities::text(v); });
  s.next_retry_ready_at_ms = attempt.next_retry_ready_at_ms;
  s.retry_scheduled_at = std::move(attempt.retry_scheduled_at);
  s.retry_exhaustion_reason =
      optional_text(attempt.retry_exhaustion_reason, [](auto v) { return capabilities::text(v); });
  s.idempotency_key = std::move(attempt.idempotency_key);
  s.normalized_request = attempt.normalized_request.to_json_value();
  s.error_message = std::move(attempt.error_message);
  s.admitted_at = std::move(attempt.admitted_at);
  s.started_at = std::move(attempt.started_at);
  s.terminal_at = std::move(attempt.terminal_at);
  return s;
}

}  // namespace tesmar::shell::inspection
