// The demonstration agent runs, effect audit trail, intent lifecycles and reconcile queue. Every
// dash inside their texts is an em dash with a space on each side.
#include "core/json/writer.hpp"
#include "studio/demo/demo_data.hpp"

namespace tesmar::studio::model {
namespace {

const std::string kDigest = "sha256:a4c2e8f1...d2e3f4";

FixtureMembership fixture(std::string name, FixtureMembershipStatus status) {
  return FixtureMembership{name, "fixtures/" + name, status};
}

ObservationRef ref(std::string id, std::string timestamp, std::string summary) {
  return {std::move(id), std::move(timestamp), std::move(summary)};
}

// The provider's error body and the request that preceded it, pretty-printed.
std::string response_body() {
  core::json::Writer w(core::json::Layout::Pretty);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.member("code", "provider_unavailable");
  w.member("message", "confirmation service unavailable during maintenance");
  w.end_object();
  w.end_object();
  return w.take_text();
}

std::string request_payload() {
  core::json::Writer w(core::json::Layout::Pretty);
  w.begin_object();
  w.member("method", "POST");
  w.member("url", "https://api.clinic.example/confirmations");
  w.key("body");
  w.begin_object();
  w.member("request_id", "req-42");
  w.member("patient_email", kDemoPatientEmail);
  w.end_object();
  w.end_object();
  return w.take_text();
}

EffectAuditEntry audit(std::string effect_id, std::string intent_id, std::string capability, EffectStatus status,
                       std::string started_at, std::optional<std::string> completed_at, std::uint32_t attempt,
                       bool idempotent, std::string policy_id, std::string policy_digest, std::string decision,
                       std::optional<std::string> next_retry) {
  EffectAuditEntry e;
  e.effect_id = std::move(effect_id);
  e.intent_id = std::move(intent_id);
  e.capability = std::move(capability);
  e.status = status;
  e.started_at = std::move(started_at);
  e.completed_at = std::move(completed_at);
  e.attempt = attempt;
  e.idempotent = idempotent;
  e.retry_policy_id = std::move(policy_id);
  e.retry_policy_digest = std::move(policy_digest);
  e.retry_decision = std::move(decision);
  e.next_retry_ready_at = std::move(next_retry);
  return e;
}

IntentLifecycle lifecycle(std::string id, std::string relation, std::string capability, IntentPhase phase,
                          ObservationRef trigger, std::string derived_at, std::string admitted_at,
                          std::optional<std::string> executed_at, std::optional<std::string> observed_at,
                          std::optional<std::string> effect_id, std::optional<std::string> resulting_observation) {
  IntentLifecycle i;
  i.intent_id = std::move(id);
  i.relation = std::move(relation);
  i.capability = std::move(capability);
  i.phase = phase;
  i.trigger_observation = std::move(trigger);
  i.derived_at = std::move(derived_at);
  i.admitted_at = std::move(admitted_at);
  i.executed_at = std::move(executed_at);
  i.observed_at = std::move(observed_at);
  i.effect_id = std::move(effect_id);
  i.resulting_observation = std::move(resulting_observation);
  return i;
}

}  // namespace

std::vector<AgentRun> sample_agent_runs() {
  return {
      {"run-001", kDigest, "lin-a1b2c3d4", "2026-04-02T08:30:00Z", "2026-04-02T09:05:00Z",
       fixture("happy-path.jsonl", FixtureMembershipStatus::Pass), 6, 3, 2, 2, 0, AgentRunStatus::Completed},
      {"run-002", kDigest, "lin-a1b2c3d4", "2026-04-02T09:10:00Z", std::nullopt,
       fixture("error-recovery.jsonl", FixtureMembershipStatus::Pending), 2, 1, 1, 0, 0, AgentRunStatus::Running},
      {"run-003", "sha256:b7d2e9c3...f4a5b6", "lin-e5f6g7h8", "2026-04-02T07:00:00Z", "2026-04-02T07:02:00Z",
       fixture("contradiction-path.jsonl", FixtureMembershipStatus::Fail), 1, 0, 0, 0, 1, AgentRunStatus::Failed},
  };
}

std::vector<EffectAuditEntry> sample_effect_audit() {
  std::vector<EffectAuditEntry> out = {
      audit("eff-201", "int-001", "http.fetch", EffectStatus::Completed, "2026-04-02T09:00:35Z", "2026-04-02T09:00:58Z",
            1, true, "standard_http_read", "sha256:policy-standard", "succeeded", std::nullopt),
      audit("eff-202", "int-003", "timer.schedule", EffectStatus::Pending, "2026-04-02T09:02:01Z", std::nullopt, 1,
            true, "timer_default", "sha256:policy-timer", "initial_admission", "2026-04-02T09:07:01Z"),
      audit("eff-204", "int-002", "http.fetch", EffectStatus::Completed, "2026-04-02T09:01:35Z", "2026-04-02T09:01:55Z",
            2, true, "standard_http_read", "sha256:policy-standard", "automatic_retry_scheduled",
            "2026-04-02T09:01:35Z"),
      audit("eff-205", "int-004", "http.fetch", EffectStatus::Failed, "2026-04-02T09:03:05Z", "2026-04-02T09:03:06Z", 3,
            false, "mutation_manual_reconcile", "sha256:policy-mutation", "manual_reconcile_required", std::nullopt),
  };
  auto& failed = out[3];
  failed.error_message = "503 Service Unavailable \u2014 provider endpoint down";
  failed.error_detail =
      "Provider accepted the outbound request body, then returned a transient 503 before Tesmar received a success "
      "receipt.";
  failed.response_body = response_body();
  failed.stack_trace =
      "EffectDriverError: http.fetch send_confirmation failed\n"
      "  at capability:http.fetch.confirmation_client\n"
      "  at intent.send_confirmation(req-42)\n"
      "  caused by: upstream returned 503 Service Unavailable";
  failed.request_payload = request_payload();
  return out;
}

std::vector<IntentLifecycle> sample_intent_lifecycles() {
  const auto confirmation = ref("obs-103", "2026-04-02T09:02:00Z", "Confirmation fact derived");
  return {
      lifecycle("int-001", "intent.reserve_slot", "http.fetch", IntentPhase::Observed,
                ref("obs-101", "2026-04-02T09:00:00Z", "Patient P-42 submitted booking request"),
                "2026-04-02T09:00:30Z", "2026-04-02T09:00:31Z", "2026-04-02T09:00:35Z", "2026-04-02T09:01:00Z",
                "eff-201", "obs-102"),
      lifecycle("int-002", "intent.send_confirmation", "http.fetch", IntentPhase::Executed, confirmation,
                "2026-04-02T09:01:30Z", "2026-04-02T09:01:31Z", "2026-04-02T09:01:35Z", std::nullopt, "eff-204",
                std::nullopt),
      lifecycle("int-003", "intent.schedule_reminder", "timer.schedule", IntentPhase::Admitted, confirmation,
                "2026-04-02T09:02:00Z", "2026-04-02T09:02:01Z", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
      lifecycle("int-004", "intent.notify_provider", "http.fetch", IntentPhase::Failed,
                ref("obs-105", "2026-04-02T08:45:00Z", "Insurance verification returned"), "2026-04-02T09:03:00Z",
                "2026-04-02T09:03:01Z", "2026-04-02T09:03:05Z", std::nullopt, "eff-205", std::nullopt),
  };
}

std::vector<ReconcileEntry> sample_reconcile_queue() {
  ReconcileEntry partial;
  partial.id = "rec-001";
  partial.effect_id = "eff-205";
  partial.intent_id = "int-004";
  partial.capability = "http.fetch";
  partial.reason = "Non-idempotent effect failed after partial execution";
  partial.occurred_at = "2026-04-02T09:03:06Z";
  partial.retry_policy_id = "mutation_manual_reconcile";
  partial.retry_policy_digest = "sha256:policy-mutation";
  partial.retry_decision = "manual_reconcile_required";
  partial.attempts = {
      {"2026-04-02T09:02:50Z", "2026-04-02T09:03:06Z", "Partial execution \u2014 HTTP 502 after body sent", 1}};
  partial.failure_detail =
      "HTTP POST to /api/appointments/confirm returned 502 Bad Gateway after request body was transmitted. Server may "
      "have processed the request.";
  partial.guidance =
      "Inspect the captured response body and provider logs before resolving. Because this effect is non-idempotent, "
      "do not retry unless you can prove the external system ignored the first request.";
  partial.resolved = false;
  partial.idempotent = false;

  ReconcileEntry crash;
  crash.id = "rec-002";
  crash.effect_id = "eff-203";
  crash.intent_id = "int-005";
  crash.capability = "http.fetch";
  crash.reason = "Crash during effect execution \u2014 unknown completion state";
  crash.occurred_at = "2026-04-02T07:01:30Z";
  crash.retry_policy_id = "standard_http_read";
  crash.retry_policy_digest = "sha256:policy-standard";
  crash.retry_decision = "manual_reconcile_retry_scheduled";
  crash.next_retry_ready_at = "2026-04-02T07:05:00Z";
  crash.attempts = {
      {"2026-04-02T07:01:10Z", "2026-04-02T07:01:30Z", "Process crash during execution", 1},
      {"2026-04-02T07:05:00Z", "2026-04-02T07:05:02Z", "Retried \u2014 completed successfully", 2},
  };
  crash.failure_detail = "Shell process exited unexpectedly (signal 9) during effect execution.";
  crash.guidance =
      "Validate whether the external side effect completed, then append a reconciliation observation. This request is "
      "idempotent, so retry is safe once the downstream system confirms no duplicate write occurred.";
  crash.resolution_observation_id = "obs-110";
  crash.resolved = true;
  crash.idempotent = true;

  ReconcileEntry timeout;
  timeout.id = "rec-003";
  timeout.effect_id = "eff-210";
  timeout.intent_id = "int-008";
  timeout.capability = "llm.complete";
  timeout.reason = "LLM completion timed out \u2014 response may have been generated";
  timeout.occurred_at = "2026-04-02T11:15:42Z";
  timeout.retry_policy_id = "llm_manual_reconcile";
  timeout.retry_policy_digest = "sha256:policy-llm";
  timeout.retry_decision = "manual_reconcile_required";
  timeout.retry_exhaustion_reason = "max_elapsed_ms";
  timeout.attempts = {
      {"2026-04-02T11:14:00Z", "2026-04-02T11:15:42Z", "Timeout after 102s \u2014 no response received", 1}};
  timeout.failure_detail =
      "llm.complete request to model timed out after 102 seconds. The model may have produced a response that was "
      "not captured.";
  timeout.guidance =
      "Check the captured raw response or provider dashboard first. If no completion exists, retry is safe; otherwise "
      "resolve it as succeeded and preserve the returned payload as the new observation.";
  timeout.resolved = false;
  timeout.idempotent = true;

  return {partial, crash, timeout};
}

}  // namespace tesmar::studio::model
