// Attempt reports: one row per evaluation attempt of a lineage under one evaluator digest (table
// `attempt_reports`), saying whether the evaluated head was committed or rejected, its sizes,
// diagnostics, the evidence ids behind the outcome (the context, materialised from the evaluated
// state) and the state itself. Storing a committed report moves the fact and intent planes in the
// same transaction. Written by the replay step; read by the lifecycle round, the server, the
// `dev` session, the audit commands and the Studio read model.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"
#include "shell/evaluator/state.hpp"
#include "shell/ledger/codecs.hpp"
#include "shell/ledger/fact_plane.hpp"

namespace tesmar::shell::ledger {

enum class AttemptOutcome : std::uint8_t { Committed, Rejected };
std::string_view text(AttemptOutcome v);
std::optional<AttemptOutcome> parse_attempt_outcome(std::string_view t);

struct AttemptDiagnostic {
  std::string kind;
  std::string message;
  friend bool operator==(const AttemptDiagnostic&, const AttemptDiagnostic&) = default;
};

struct AttemptInvariantVerdict {
  std::string name;
  bool passed = false;
  CanonicalValue parameters;
  std::optional<std::string> violation_id;
  friend bool operator==(const AttemptInvariantVerdict&, const AttemptInvariantVerdict&) = default;
};

struct AttemptMonotonicitySummary {
  std::uint64_t monotonic_rule_count = 0;
  std::uint64_t non_monotonic_rule_count = 0;
  std::uint64_t monotonic_stratum_count = 0;
  std::uint64_t non_monotonic_stratum_count = 0;
  friend bool operator==(const AttemptMonotonicitySummary&, const AttemptMonotonicitySummary&) = default;
};

// The rule-shape lint counts kept with each report; `unconstrained_rules` is kept as given.
struct RuleShapeLintSummary {
  std::uint64_t total_rules = 0;
  std::uint64_t guarded_count = 0;
  std::uint64_t frontier_guarded_count = 0;
  std::uint64_t acyclic_count = 0;
  std::uint64_t star_join_friendly_count = 0;
  std::uint64_t unconstrained_count = 0;
  core::json::Array unconstrained_rules;
  friend bool operator==(const RuleShapeLintSummary&, const RuleShapeLintSummary&) = default;
};

struct AttemptReportContext {
  std::vector<std::string> fact_ids;
  std::vector<std::string> contradiction_ids;
  std::vector<std::string> invariant_violation_ids;
  std::vector<std::string> relevant_rule_ids;
  std::vector<std::string> relevant_observation_refs;
  std::vector<std::string> justification_ids;
  std::vector<CanonicalValue> offending_tuples;
  std::vector<std::string> violated_invariant_ids;
  std::vector<std::uint64_t> relevant_observation_ids;
  std::vector<std::string> provenance_witness_ids;
  std::vector<std::string> contract_failures;
  friend bool operator==(const AttemptReportContext&, const AttemptReportContext&) = default;
  // Lists in declaration order, each left out when empty ("{}" when all are).
  void write_json(core::json::Writer& w) const;
  // Absent lists read as empty; `rule_ids` and `observation_refs` are read as the relevant lists.
  static std::expected<AttemptReportContext, core::json::Error> from_json_value(const core::json::Value& value);
};

struct AttemptReportRecord {
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t attempted_head = 0;
  AttemptOutcome outcome = AttemptOutcome::Committed;
  std::optional<std::uint64_t> prior_committed_head;
  std::optional<std::string> revision_digest;
  std::uint64_t fact_count = 0;
  std::uint64_t intent_count = 0;
  std::uint64_t contradiction_count = 0;
  std::uint64_t invariant_violation_count = 0;
  std::uint64_t provenance_edge_count = 0;
  RuleShapeLintSummary rule_shape_summary;
  AttemptMonotonicitySummary monotonicity_summary;
  std::vector<AttemptInvariantVerdict> invariant_verdicts;
  std::vector<AttemptDiagnostic> diagnostics;
  AttemptReportContext context;
  std::vector<evaluator::MaterializedContradiction> contradictions;
  std::vector<evaluator::InvariantViolation> invariant_violations;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const AttemptReportRecord&, const AttemptReportRecord&) = default;
  void write_json(core::json::Writer& w) const;
  // The summaries, lists and context default when absent; the other keys are required.
  static std::expected<AttemptReportRecord, core::json::Error> from_json_value(const core::json::Value& value);
};

struct AttemptReportSnapshot {
  AttemptReportRecord record;
  std::optional<evaluator::EvaluatorCheckpointState> state;
  friend bool operator==(const AttemptReportSnapshot&, const AttemptReportSnapshot&) = default;
  // `record`, then `state` (left out when absent).
  void write_json(core::json::Writer& w) const;
  static std::expected<AttemptReportSnapshot, core::json::Error> from_json_value(const core::json::Value& value);
};

struct AttemptReportInput {
  std::uint64_t attempted_head = 0;
  AttemptOutcome outcome = AttemptOutcome::Committed;
  std::optional<std::string> revision_digest;
  RuleShapeLintSummary rule_shape_summary;
  AttemptMonotonicitySummary monotonicity_summary;
  std::vector<AttemptDiagnostic> diagnostics;
  AttemptReportContext seed_context;
  std::optional<evaluator::EvaluatorCheckpointState> state;
};

struct AuditPlaneCounts {
  std::uint64_t attempt_reports = 0;
  std::uint64_t committed_reports = 0;
  std::uint64_t rejected_reports = 0;
  std::uint64_t fact_plane_rows = 0;
  std::uint64_t intent_plane_rows = 0;
  friend bool operator==(const AuditPlaneCounts&, const AuditPlaneCounts&) = default;
};

// One failing verdict per invariant violation of the state, by name then violation id.
std::vector<AttemptInvariantVerdict> attempt_invariant_verdicts(const evaluator::EvaluatorCheckpointState* state);

// Completes a seed context from the evaluated state: walks the provenance back from the seed facts
// and all contradictions and resolves observation references to ids in the lineage. Writes nothing.
StoreResult<AttemptReportContext> materialize_attempt_report_context(store::ObservationStore& store,
                                                                     std::string_view lineage_id,
                                                                     const AttemptReportContext& seed,
                                                                     const std::vector<AttemptDiagnostic>& diagnostics,
                                                                     const evaluator::EvaluatorCheckpointState* state);

// Adds {relation, tuple_value} to the offending tuples, keyed by its canonical text.
void insert_attempt_report_tuple(std::map<std::string, CanonicalValue>& tuples, std::string_view relation,
                                 const CanonicalValue& value);

// Stores the report when its key is new (the first report for a key is final), moving the planes
// for a newly stored committed report in the same transaction; answers the row as stored. The
// state is kept in the newest report and in rejected ones: storing a committed report clears the
// state of the committed report it supersedes.
StoreResult<AttemptReportSnapshot> upsert_attempt_report(store::ObservationStore& store, std::string_view lineage_id,
                                                         std::string_view evaluator_digest,
                                                         const AttemptReportInput& input);

// One report of a replay that streams its attempts (see record_attempt_report).
struct AttemptReportStep {
  std::uint64_t attempted_head = 0;
  AttemptOutcome outcome = AttemptOutcome::Committed;
  std::string revision_digest;
  RuleShapeLintSummary rule_shape_summary;
  AttemptMonotonicitySummary monotonicity_summary;
  std::vector<AttemptDiagnostic> diagnostics;
  AttemptReportContext seed_context;
  const evaluator::EvaluatorCheckpointState* state = nullptr;  // the evaluated state; required
  const std::string* state_json = nullptr;                     // its JSON, when the report keeps it
  // What the planes move by against the committed report at `plane_base` (none: no earlier
  // committed report). When the store's prior committed report is another, the planes are
  // diffed from the states instead.
  std::optional<std::uint64_t> plane_base;
  const FactPlaneDelta* facts_delta = nullptr;
  const std::vector<const evaluator::MaterializedFact*>* intents_entered = nullptr;
  const std::vector<const evaluator::MaterializedFact*>* intents_exited = nullptr;
};

// Stores a report as upsert_attempt_report does, for a replay that writes its attempts as it
// evaluates them: the state is borrowed and kept only when its JSON is given (the newest report
// keeps it; a committed report that a later one of the same replay supersedes keeps none), the
// planes move by the replay's delta, and the row is not read back. True when it was stored.
StoreResult<bool> record_attempt_report(store::ObservationStore& store, std::string_view lineage_id,
                                        std::string_view evaluator_digest, const AttemptReportStep& step);

// Keeps the state of a report stored without it, while that report is still the newest committed
// one (a replay that stops early makes its last stored report the one the next replay resumes from).
StoreResult<void> keep_attempt_report_state(store::ObservationStore& store, std::string_view lineage_id,
                                            std::string_view evaluator_digest, std::uint64_t attempted_head,
                                            std::string_view state_json);

StoreResult<std::optional<AttemptReportSnapshot>> read_attempt_report(store::ObservationStore& store,
                                                                      std::string_view lineage_id,
                                                                      std::string_view evaluator_digest,
                                                                      std::uint64_t attempted_head);
StoreResult<std::optional<AttemptReportSnapshot>> latest_attempt_report_snapshot(store::ObservationStore& store,
                                                                                 std::string_view lineage_id,
                                                                                 std::string_view evaluator_digest);
// Newest head first.
StoreResult<std::vector<AttemptReportSnapshot>> list_attempt_report_snapshots(store::ObservationStore& store,
                                                                              std::string_view lineage_id,
                                                                              std::string_view evaluator_digest);
StoreResult<std::vector<AttemptReportRecord>> list_attempt_reports(store::ObservationStore& store,
                                                                   std::string_view lineage_id,
                                                                   std::string_view evaluator_digest);
StoreResult<AuditPlaneCounts> audit_plane_counts(store::ObservationStore& store, std::string_view lineage_id,
                                                 std::string_view evaluator_digest);

// One row of the 18 report columns in table order.
sqlite::Result<AttemptReportSnapshot> decode_attempt_report_row(const sqlite::Statement& row);

}  // namespace tesmar::shell::ledger
