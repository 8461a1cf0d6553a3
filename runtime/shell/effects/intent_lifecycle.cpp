#include "shell/effects/intent_lifecycle.hpp"

#include <algorithm>
#include <limits>

#include "core/error/try.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/capabilities/retry_schedule.hpp"
#include "shell/effects/http_fetch.hpp"
#include "shell/effects/intent_lifecycle_llm.hpp"
#include "shell/effects/request_digest.hpp"
#include "shell/effects/timer.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::shell::effects {
namespace {

using Error = IntentLifecycleError;
using Kind = IntentLifecycleError::Kind;
using ledger::EffectAttemptState;
using ledger::EffectAttemptWithRequest;
using ledger::EffectRequestStatus;
using ledger::EffectRetryClass;
using ledger::EffectTerminalKind;
using manifest::TesmarEffectCapability;

std::unexpected<Error> invalid_plan(std::string relation, std::string detail) {
  Error out;
  out.kind = Kind::InvalidRequestPlan;
  out.relation = std::move(relation);
  out.detail = std::move(detail);
  return std::unexpected(std::move(out));
}

std::uint64_t system_now_ms() {
  const std::int64_t ms = core::time::system_unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

struct RoundContext {
  store::ObservationStore& store;
  std::string lineage_id;
  std::string evaluator_digest;
  const manifest::TesmarCapabilityConfig& capabilities;
  const manifest::TesmarResourceConfig& resources;
  const EffectDriver& driver;
  const IntentLifecycleOptions& options;
  std::uint64_t now_ms = 0;
  std::string timestamp;  // "unix:<now_ms>"
  IntentLifecycleRound round;
};

void count_status(IntentLifecycleRound& round, EffectRequestStatus status) {
  switch (status) {
    case EffectRequestStatus::Admitted:
      ++round.retries_scheduled;
      break;
    case EffectRequestStatus::Failed:
      ++round.failed_attempts;
      break;
    case EffectRequestStatus::ReconcileRequired:
      ++round.reconcile_required_attempts;
      break;
    default:
      break;
  }
}

ledger::EffectAttemptCompletion completion_of(std::string_view timestamp, const EffectOutcomeRecord& outcome,
                                              const std::optional<std::string>& error_message) {
  ledger::EffectAttemptCompletion c;
  c.completed_at = std::string(timestamp);
  c.receipt = outcome.receipt;
  c.llm_capture = outcome.llm_capture;
  c.error_message = error_message;
  c.outcome_observations = outcome.observations;
  return c;
}

// ---- phase A -----------------------------------------------------------------------------------

std::expected<void, Error> record_intent(RoundContext& rc, const evaluator::MaterializedFact& intent,
                                         std::uint64_t observation_head,
                                         const std::vector<evaluator::MaterializedFact>& facts) {
  auto binding = capabilities::resolve_intent_capability_binding_with_retry_policies(
      rc.capabilities, rc.options.retry_policies, intent.relation);
  if (!binding) {
    Error e;
    e.kind = Kind::Capability;
    e.capability = std::move(binding.error());
    return std::unexpected(std::move(e));
  }
  auto plan = rc.driver.prepare_request(
      EffectPlanningContext{rc.lineage_id, rc.evaluator_digest, intent, *binding, rc.resources});
  if (!plan) {
    Error e;
    e.kind = Kind::DriverPlanning;
    e.relation = intent.relation;
    e.detail = std::move(plan.error().message);
    return std::unexpected(std::move(e));
  }

  CanonicalValue normalized = std::move(plan->normalized_request);
  std::optional<EffectBlockReason> block = std::move(plan->block_reason);
  std::string digest;
  if (binding->capability == TesmarEffectCapability::LlmComplete) {
    auto planned = detail::plan_llm_request(*binding, rc.resources, rc.options, normalized,
                                            rc.options.world_facts ? *rc.options.world_facts : facts);
    if (!planned) return invalid_plan(intent.relation, std::move(planned.error().message));
    normalized = std::move(planned->normalized_request);
    digest = llm_request_digest(intent, planned->envelope_json);
    // A stale projection import blocks the call whatever the plan said.
    if (planned->stale_block) block = std::move(planned->stale_block);
  }

  std::optional<std::string> key;
  if (plan->idempotency_key) {
    const auto trimmed = core::text::trim(*plan->idempotency_key);
    if (trimmed.empty()) return invalid_plan(intent.relation, "idempotency_key must not be blank");
    key = std::string(trimmed);
  }
  if (digest.empty()) digest = effect_request_digest(intent, *binding, rc.resources, normalized);

  if (block) {
    const bool written =
        TESMAR_TRY(ledger::block_effect_request(rc.store, rc.lineage_id, rc.evaluator_digest, observation_head, intent,
                                                *binding, rc.timestamp, digest, block->message));
    if (written) {
      ++rc.round.requests_recorded;
      ++rc.round.requests_blocked;
    }
    return {};
  }

  std::uint64_t ready_at = rc.now_ms;
  if (binding->capability == TesmarEffectCapability::TimerSchedule) {
    auto timer = decode_timer_request_plan(normalized);
    if (!timer) return invalid_plan(intent.relation, std::move(timer.error().message));
    ready_at = timer->fire_at_ms;
  }
  const bool admitted = TESMAR_TRY(ledger::admit_effect_request(
      rc.store, {.lineage_id = rc.lineage_id,
                 .evaluator_digest = rc.evaluator_digest,
                 .observation_head = observation_head,
                 .intent = intent,
                 .binding = *binding,
                 .ready_at_ms = ready_at,
                 .first_attempt_admitted_at_ms = rc.now_ms,
                 .admitted_at = rc.timestamp,
                 .normalized_request = normalized,
                 .request_digest = digest,
                 .manual_reconcile = plan->retry_class == EffectRetryClass::ManualReconcile,
                 .idempotency_key = key}));
  if (admitted) ++rc.round.requests_recorded;
  return {};
}

// ---- phase B -----------------------------------------------------------------------------------

std::expected<void, Error> recover_started(RoundContext& rc) {
  auto started = TESMAR_TRY(ledger::list_effect_attempts_by_state(
      rc.store, rc.lineage_id, rc.evaluator_digest, EffectAttemptState::Started, std::nullopt, std::nullopt));
  for (const auto& joined : started) {
    ++rc.round.interrupted_attempts;
    // What the interrupted attempt had recorded stays; it never appends observations here.
    EffectOutcomeRecord kept;
    kept.receipt = joined.attempt.receipt;
    kept.llm_capture = joined.attempt.llm_capture;
    if (joined.attempt.retry_class == EffectRetryClass::ManualReconcile) {
      auto c = completion_of(rc.timestamp, kept, joined.attempt.error_message);
      c.state = EffectAttemptState::ReconcileRequired;
      c.terminal_kind = EffectTerminalKind::CrashRecovered;
      c.request_status = EffectRequestStatus::ReconcileRequired;
      c.retry_decision = capabilities::EffectRetryDecision::ManualReconcileRequired;
      TESMAR_TRY(ledger::complete_effect_attempt(rc.store, joined.attempt.request_id, joined.attempt.attempt_no,
                                                 rc.resources, c));
      ++rc.round.reconcile_required_attempts;
      continue;
    }
    auto retried = TESMAR_TRY(apply_safe_auto_retry_policy(rc.store, joined, rc.timestamp, rc.now_ms, rc.resources,
                                                           EffectTerminalKind::CrashRecovered, kept,
                                                           joined.attempt.error_message));
    count_status(rc.round, retried.status);
  }
  return {};
}

// ---- phase C -----------------------------------------------------------------------------------

std::expected<void, Error> run_attempt(RoundContext& rc, const EffectAttemptWithRequest& due) {
  const auto& request_id = due.attempt.request_id;
  const auto attempt_no = due.attempt.attempt_no;
  auto joined = TESMAR_TRY(ledger::mark_effect_attempt_started(rc.store, request_id, attempt_no, rc.timestamp));
  if (rc.options.crash_after_start) {
    Error e;
    e.kind = Kind::CrashInjection;
    e.request_id = request_id;
    e.attempt_no = attempt_no;
    return std::unexpected(std::move(e));
  }
  const auto capability = joined.request.binding.capability;

  EffectDispatchContext context{
      std::nullopt,       std::nullopt, rc.store,     joined.request,
      joined.attempt,     rc.resources, rc.timestamp, rc.options.prompt_bundle ? &*rc.options.prompt_bundle : nullptr,
      rc.options.app_dir, std::nullopt};
  if (capability == TesmarEffectCapability::LlmComplete) {
    auto prepared = detail::prepare_llm_dispatch(rc.store, joined, rc.resources, context);
    if (!prepared) {
      if (prepared.error().store) return std::unexpected(Error(std::move(*prepared.error().store)));
      return invalid_plan(joined.request.intent_relation, std::move(prepared.error().message));
    }
  } else if (capability == TesmarEffectCapability::HttpFetch) {
    context.recorded_http_capture =
        TESMAR_TRY(http_capture_for_request_digest(rc.store, joined.attempt.request_digest));
  }

  auto outcome = rc.driver.execute(context);
  if (!outcome) {
    Error e;
    e.kind = Kind::DriverExecution;
    e.request_id = request_id;
    e.attempt_no = attempt_no;
    e.detail = std::move(outcome.error().message);
    return std::unexpected(std::move(e));
  }

  const bool manual = joined.attempt.retry_class == EffectRetryClass::ManualReconcile;
  std::size_t appended = 0;
  if (auto* ok = std::get_if<EffectSucceeded>(&*outcome)) {
    if (capability == TesmarEffectCapability::LlmComplete) {
      TESMAR_TRY(detail::check_llm_outcome(joined, context, ok->llm_capture));
    }
    appended = TESMAR_TRY(ledger::complete_effect_attempt_success(
        rc.store, request_id, attempt_no, rc.timestamp, rc.resources, ok->receipt, ok->llm_capture, ok->observations));
    ++rc.round.succeeded_attempts;
  } else {
    const bool permanent = std::holds_alternative<EffectPermanentFailure>(*outcome);
    const EffectOutcomeRecord& record =
        permanent ? static_cast<const EffectOutcomeRecord&>(std::get<EffectPermanentFailure>(*outcome))
                  : static_cast<const EffectOutcomeRecord&>(std::get<EffectRetryableFailure>(*outcome));
    const std::string& error_message = permanent ? std::get<EffectPermanentFailure>(*outcome).error_message
                                                 : std::get<EffectRetryableFailure>(*outcome).error_message;
    if (capability == TesmarEffectCapability::LlmComplete) {
      TESMAR_TRY(detail::check_llm_outcome(joined, context, record.llm_capture));
    }
    if (!permanent && !manual) {
      auto retried =
          TESMAR_TRY(apply_safe_auto_retry_policy(rc.store, joined, rc.timestamp, rc.now_ms, rc.resources,
                                                  EffectTerminalKind::TransientFailure, record, error_message));
      count_status(rc.round, retried.status);
      appended = retried.appended;
    } else {
      auto c = completion_of(rc.timestamp, record, error_message);
      if (permanent) {
        c.state = EffectAttemptState::Failed;
        c.terminal_kind = EffectTerminalKind::PermanentFailure;
        c.request_status = EffectRequestStatus::Failed;
        c.retry_decision = capabilities::EffectRetryDecision::PermanentFailure;
        ++rc.round.failed_attempts;
      } else {
        c.state = EffectAttemptState::ReconcileRequired;
        c.terminal_kind = EffectTerminalKind::TransientFailure;
        c.request_status = EffectRequestStatus::ReconcileRequired;
        c.retry_decision = capabilities::EffectRetryDecision::ManualReconcileRequired;
        ++rc.round.reconcile_required_attempts;
      }
      appended = TESMAR_TRY(ledger::complete_effect_attempt(rc.store, request_id, attempt_no, rc.resources, c));
    }
  }
  rc.round.appended_observations += appended;
  ++rc.round.attempted_effects;
  return {};
}

}  // namespace

std::string message(const IntentLifecycleError& e) {
  switch (e.kind) {
    case Kind::Store:
      return e.store ? store::message(*e.store) : std::string();
    case Kind::Capability:
      return e.capability ? capabilities::message(*e.capability) : std::string();
    case Kind::InvalidRequestPlan:
      return "intent relation '" + e.relation + "' produced an invalid request plan: " + e.detail;
    case Kind::DriverPlanning:
      return "effect driver failed while planning intent '" + e.relation + "': " + e.detail;
    case Kind::DriverExecution:
      return "effect driver failed while executing request '" + e.request_id + "' attempt " +
             std::to_string(e.attempt_no) + ": " + e.detail;
    case Kind::RetryPolicy:
      return e.retry_policy ? capabilities::message(*e.retry_policy) : std::string();
    case Kind::CrashInjection:
      return "crash injection halted request '" + e.request_id + "' attempt " + std::to_string(e.attempt_no) +
             " after start";
  }
  return {};
}

std::expected<SafeRetryResult, IntentLifecycleError> apply_safe_auto_retry_policy(
    store::ObservationStore& store, const ledger::EffectAttemptWithRequest& started, std::string_view timestamp,
    std::uint64_t now_ms, const manifest::TesmarResourceConfig& resources, ledger::EffectTerminalKind terminal_kind,
    const EffectOutcomeRecord& outcome, const std::optional<std::string>& error_message) {
  const auto& attempt = started.attempt;
  auto schedule = capabilities::schedule_retry(started.request.lineage_id, attempt.request_id, attempt.retry_policy,
                                               attempt.attempt_no, attempt.first_attempt_admitted_at_ms, now_ms);
  if (!schedule) {
    Error e;
    e.kind = Kind::RetryPolicy;
    e.retry_policy = std::move(schedule.error());
    return std::unexpected(std::move(e));
  }
  auto c = completion_of(timestamp, outcome, error_message);
  c.terminal_kind = terminal_kind;
  SafeRetryResult result;
  if (const auto* next = std::get_if<capabilities::EffectRetryScheduled>(&*schedule)) {
    c.state = EffectAttemptState::RetryScheduled;
    c.next_ready_at_ms = next->ready_at_ms;
    c.request_status = EffectRequestStatus::Admitted;
    c.retry_decision = capabilities::EffectRetryDecision::AutomaticRetryScheduled;
  } else {
    const auto& exhausted = std::get<capabilities::EffectRetryExhausted>(*schedule);
    const bool manual = exhausted.on_exhausted == capabilities::EffectRetryOnExhausted::ManualReconcile;
    c.state = manual ? EffectAttemptState::ReconcileRequired : EffectAttemptState::Failed;
    c.request_status = manual ? EffectRequestStatus::ReconcileRequired : EffectRequestStatus::Failed;
    c.retry_decision = manual ? capabilities::EffectRetryDecision::ExhaustedManualReconcile
                              : capabilities::EffectRetryDecision::ExhaustedFailed;
    c.exhaustion_reason = exhausted.reason;
  }
  result.status = c.request_status;
  result.appended =
      TESMAR_TRY(ledger::complete_effect_attempt(store, attempt.request_id, attempt.attempt_no, resources, c));
  return result;
}

std::expected<IntentLifecycleRound, IntentLifecycleError> advance_intent_lifecycle(
    store::ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest,
    const std::vector<evaluator::MaterializedFact>& facts, const manifest::TesmarCapabilityConfig& capabilities,
    const manifest::TesmarResourceConfig& resources, const EffectDriver& driver, IntentLifecycleOptions options) {
  RoundContext rc{
      store, std::string(lineage_id), std::string(evaluator_digest), capabilities, resources, driver, options, 0, {},
      {}};
  rc.now_ms = options.now_ms ? *options.now_ms : system_now_ms();
  rc.timestamp = "unix:" + std::to_string(rc.now_ms);
  const std::string package_digest = options.package_digest ? *options.package_digest : std::string(evaluator_digest);

  const auto lineage = TESMAR_TRY(store.ensure_lineage(lineage_id));
  const auto committed = TESMAR_TRY(ledger::latest_committed_attempt_head(store, lineage_id, evaluator_digest));
  const std::uint64_t observation_head = committed ? *committed : lineage.head_observation_id;
  TESMAR_TRY(ledger::ensure_effect_authority(store, lineage_id, evaluator_digest, package_digest));

  // Phase A: intents in ascending fact id order, by reference into the caller's list.
  std::vector<const evaluator::MaterializedFact*> intents;
  for (const auto& fact : facts)
    if (fact.relation.starts_with("intent.")) intents.push_back(&fact);
  std::sort(intents.begin(), intents.end(), [](const auto* a, const auto* b) { return a->fact_id < b->fact_id; });
  for (const auto* intent : intents) {
    if (auto ok = record_intent(rc, *intent, observation_head, facts); !ok)
      return std::unexpected(std::move(ok.error()));
  }

  TESMAR_TRY(recover_started(rc));

  const auto due = TESMAR_TRY(ledger::list_effect_attempts_by_state(
      store, lineage_id, evaluator_digest, EffectAttemptState::Admitted, rc.now_ms, options.ready_attempt_limit));
  for (const auto& attempt : due) {
    TESMAR_TRY(run_attempt(rc, attempt));
  }
  return rc.round;
}

}  // namespace tesmar::shell::effects
