// The Studio's display records of execution and of the Home screen: the lifecycle of each
// intent, the audit trail of each effect attempt, the effects that wait for an operator's
// reconciliation, the runs of the app against fixtures, and the Home summary of the classic
// interface. Filled by the live data client, the hosted evidence export (which decodes
// `IntentLifecycle` and `EffectAuditEntry`, see read_model_json.hpp) and the demonstration data.
// The fact plane, intent plane and attempt reports are the engine's own ledger records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis/composition.hpp"
#include "studio/model/analysis.hpp"
#include "studio/model/read_model.hpp"

namespace tesmar::studio::model {

enum class IntentPhase { Derived, Admitted, Executed, Observed, Failed };

// One intent and the steps it went through; `phase` is `Failed` when it ended in failure.
struct IntentLifecycle {
  std::string intent_id;   // "int-001"
  std::string relation;    // "intent.reserve_slot"
  std::string capability;  // "http.fetch"
  IntentPhase phase = IntentPhase::Derived;
  std::optional<ObservationRef> trigger_observation;
  std::string derived_at;
  std::optional<std::string> admitted_at;
  std::optional<std::string> executed_at;
  std::optional<std::string> observed_at;
  std::optional<std::string> retracted_at;
  std::optional<std::string> effect_id;
  std::optional<std::string> resulting_observation;  // the observation that carried the outcome back
  friend bool operator==(const IntentLifecycle&, const IntentLifecycle&) = default;
};

// One effect attempt with its retry policy and captured texts.
struct EffectAuditEntry {
  std::string effect_id;
  std::string intent_id;
  std::string capability;
  EffectStatus status = EffectStatus::Completed;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::uint32_t attempt = 1;  // from 1
  bool idempotent = false;
  std::string retry_policy_id;
  std::string retry_policy_digest;
  std::optional<std::string> retry_decision;  // a stored retry decision text ("succeeded")
  std::optional<std::string> next_retry_ready_at;
  std::optional<std::string> retry_exhaustion_reason;
  std::optional<std::string> error_message;
  std::optional<std::string> error_detail;
  std::optional<std::string> response_body;
  std::optional<std::string> stack_trace;
  std::optional<std::string> request_payload;
  friend bool operator==(const EffectAuditEntry&, const EffectAuditEntry&) = default;
};

struct ReconcileAttempt {
  std::string started_at;
  std::string ended_at;
  std::string outcome;  // one line
  std::uint32_t attempt_no = 0;
  friend bool operator==(const ReconcileAttempt&, const ReconcileAttempt&) = default;
};

// An effect that needs an operator's decision; a retry is offered only for an idempotent one.
struct ReconcileEntry {
  std::string id;  // "rec-001"
  std::string effect_id;
  std::string intent_id;
  std::string capability;
  std::string reason;
  std::string occurred_at;
  std::string retry_policy_id;
  std::string retry_policy_digest;
  std::optional<std::string> retry_decision;
  std::optional<std::string> next_retry_ready_at;
  std::optional<std::string> retry_exhaustion_reason;
  std::vector<ReconcileAttempt> attempts;
  std::optional<std::string> failure_detail;
  std::string guidance;
  std::optional<std::string> resolution_observation_id;
  bool resolved = false;
  bool idempotent = false;
  friend bool operator==(const ReconcileEntry&, const ReconcileEntry&) = default;
};

enum class AgentRunStatus { Running, Completed, Failed };

// One run of the app; `finished_at` is absent while it runs.
struct AgentRun {
  std::string run_id;
  std::string evaluator_digest;
  std::string lineage_id;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::optional<FixtureMembership> fixture;
  std::uint32_t observation_count = 0;
  std::uint32_t fact_count = 0;
  std::uint32_t intent_count = 0;
  std::uint32_t effect_count = 0;
  std::uint32_t invariant_violation_count = 0;
  AgentRunStatus status = AgentRunStatus::Running;
  friend bool operator==(const AgentRun&, const AgentRun&) = default;
};

struct InvariantResult {
  std::string name;
  std::string description;
  std::optional<std::string> detail;
  bool passed = false;
  friend bool operator==(const InvariantResult&, const InvariantResult&) = default;
};

struct FixtureResult {
  std::string name;
  std::string path;
  std::string last_verified;  // a time of day: "09:10"
  std::uint32_t observation_count = 0;
  bool passed = false;
  friend bool operator==(const FixtureResult&, const FixtureResult&) = default;
};

enum class ActivityKind { Observation, Fact, Effect, Intent };
// The Home screen's chip: "obs", "fact", "effect", "intent".
std::string_view chip_text(ActivityKind kind);

struct ActivityEntry {
  std::string time;  // "09:03"
  std::string text;  // one line
  ActivityKind kind = ActivityKind::Observation;
  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

struct ExampleLauncher {
  std::string title;
  std::string description;
  std::string fixture_path;
  std::string evaluator_digest;  // short form
  std::uint32_t observation_count = 0;
  friend bool operator==(const ExampleLauncher&, const ExampleLauncher&) = default;
};

// The Home screen's summary of the loaded app. No screen reads `secondary_digest`.
struct HomeInfo {
  std::string app_name;
  std::string version;
  std::string lineage_id;
  std::string evaluator_digest;  // short form, as shown
  std::optional<std::string> secondary_digest;
  std::optional<std::string> package_digest;
  std::optional<std::string> protocol_version;  // shown after "PROTOCOL"
  std::string observation_head;                 // "#4 · 2026-04-02T09:03:00Z"
  std::vector<InvariantResult> invariants;
  std::vector<FixtureResult> fixtures;
  std::vector<ActivityEntry> recent_activity;
  std::vector<ExampleLauncher> example_launchers;
  std::vector<std::string> notices;
  std::optional<ModelTheorySummary> model_theory;
  std::optional<cli::analysis::CompositionAnalysisArtifact> composition;
  std::uint32_t observation_count = 0;
  bool live = false;  // the identity panel's chip: "Live" when set, else "Historical"
  friend bool operator==(const HomeInfo&, const HomeInfo&) = default;
};

}  // namespace tesmar::studio::model
