// One round of the intent lifecycle on one lineage, the only place where effects are admitted and
// executed. Phase A turns the intents of the latest evaluation into effect requests (admitted, or
// blocked with a reason) through the driver's planning; phase B closes attempts that an
// interrupted earlier round left started, by their retry class; phase C starts the attempts that
// are due (at most `ready_attempt_limit`), executes or replays each through the driver and
// completes it, its outcome observations appended in the transaction that records its terminal
// state. Every ledger write is its own transaction; the round stops at its first error, keeping
// what it wrote. Called once per round by the run command's authoritative effect loop.
// Reading order of the module: effect_driver.hpp (the interface every effect goes through), this
// header, builtin_effect_runner.hpp (the driver of the built-in capabilities), then one capability
// at a time: timer.hpp, http_fetch.hpp, llm_effect_runner.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/capabilities/capability_error.hpp"
#include "shell/capabilities/effect_retry_policy.hpp"
#include "shell/effects/effect_driver.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/ledger/records.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/manifest/capability_config.hpp"
#include "shell/manifest/prompt_bundle.hpp"
#include "shell/store/error.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::shell::effects {

struct IntentLifecycleOptions {
  // Clock override in milliseconds since the Unix epoch; absent: the system clock.
  std::optional<std::uint64_t> now_ms;
  // The package digest of the effect-authority check; absent: the evaluator digest.
  std::optional<std::string> package_digest;
  std::optional<std::string> prompt_bundle_digest;  // required by every llm.complete intent
  std::optional<manifest::PromptBundle> prompt_bundle;
  // When present, the world of model turns instead of the round's facts.
  std::optional<std::vector<evaluator::MaterializedFact>> world_facts;
  // The run's model-context projection: handed to turn materialization; a stale live import
  // blocks the model calls of a projection that asks for it.
  std::optional<llm::LlmContextProjectionReceipt> projection_receipt;
  std::optional<std::filesystem::path> app_dir;
  capabilities::EffectRetryPolicies retry_policies;
  std::size_t ready_attempt_limit = 64;
  // Fault injection: stop right after marking the first due attempt started.
  bool crash_after_start = false;
};

struct IntentLifecycleRound {
  std::uint64_t requests_recorded = 0;  // newly written, admitted or blocked
  std::uint64_t requests_blocked = 0;
  std::uint64_t interrupted_attempts = 0;  // found started and closed (phase B)
  std::uint64_t attempted_effects = 0;     // started, executed and completed (phase C)
  std::uint64_t succeeded_attempts = 0;
  std::uint64_t retries_scheduled = 0;
  std::uint64_t failed_attempts = 0;
  std::uint64_t reconcile_required_attempts = 0;
  std::uint64_t appended_observations = 0;
  friend bool operator==(const IntentLifecycleRound&, const IntentLifecycleRound&) = default;
};

struct IntentLifecycleError {
  enum class Kind {
    Store,
    Capability,
    InvalidRequestPlan,
    DriverPlanning,
    DriverExecution,
    RetryPolicy,
    CrashInjection
  };
  Kind kind = Kind::Store;
  std::optional<store::ObservationStoreError> store;
  std::optional<capabilities::CapabilityConfigError> capability;
  std::optional<capabilities::EffectRetryPolicyError> retry_policy;
  std::string relation;    // InvalidRequestPlan, DriverPlanning
  std::string request_id;  // DriverExecution, CrashInjection
  std::uint32_t attempt_no = 0;
  std::string detail;  // the plan's or the driver's message

  IntentLifecycleError() = default;
  // A store failure inside a round is the `Store` variant: TESMAR_TRY on a store result inside a
  // round function wraps it so.
  IntentLifecycleError(store::ObservationStoreError e)  // NOLINT(google-explicit-constructor)
      : kind(Kind::Store), store(std::move(e)) {}
};

// "intent relation '{relation}' produced an invalid request plan: {message}",
// "effect driver failed while planning intent '{relation}': {message}",
// "effect driver failed while executing request '{request_id}' attempt {n}: {message}",
// "crash injection halted request '{request_id}' attempt {n} after start", or the inner error's text.
std::string message(const IntentLifecycleError& e);

[[nodiscard]] std::expected<IntentLifecycleRound, IntentLifecycleError> advance_intent_lifecycle(
    store::ObservationStore& store, std::string_view lineage_id, std::string_view evaluator_digest,
    const std::vector<evaluator::MaterializedFact>& facts, const manifest::TesmarCapabilityConfig& capabilities,
    const manifest::TesmarResourceConfig& resources, const EffectDriver& driver, IntentLifecycleOptions options);

// After a failed started attempt of the `safe_auto_retry` class: schedules the next attempt under
// the request's retry policy, or ends the request by the policy's `on_exhausted`. Answers the
// request status the completion left and the number of observations it appended.
struct SafeRetryResult {
  ledger::EffectRequestStatus status = ledger::EffectRequestStatus::Admitted;
  std::size_t appended = 0;
};
[[nodiscard]] std::expected<SafeRetryResult, IntentLifecycleError> apply_safe_auto_retry_policy(
    store::ObservationStore& store, const ledger::EffectAttemptWithRequest& started, std::string_view timestamp,
    std::uint64_t now_ms, const manifest::TesmarResourceConfig& resources, ledger::EffectTerminalKind terminal_kind,
    const EffectOutcomeRecord& outcome, const std::optional<std::string>& error_message);

}  // namespace tesmar::shell::effects
