// The demonstration fact plane, intent plane and attempt reports: the engine's own ledger
// records of lineage "lin-ab-001" under the abbreviated evaluator digest.
#include "studio/demo/demo_data.hpp"

namespace tesmar::studio::model {
namespace {

namespace ledger = shell::ledger;
using Canonical = core::canonical::CanonicalValue;

const std::string kLineage = "lin-ab-001";
const std::string kDigest = "sha256:a4c2e8f1...d2e3f4";

Canonical pair(std::string a, std::string b) { return Canonical(Canonical::Array{Canonical(a), Canonical(b)}); }

ledger::FactPlaneEntryRecord fact_row(std::uint64_t head, ledger::AuditPlaneChange change, std::string subject,
                                      std::string relation, Canonical value, std::string rule, std::string ref,
                                      std::string recorded_at) {
  ledger::FactPlaneEntryRecord r;
  r.lineage_id = kLineage;
  r.evaluator_digest = kDigest;
  r.committed_head = head;
  r.fact_delta_id = "fact-delta-" + std::to_string(head) + "-1";
  r.change = change;
  r.subject_kind = ledger::FactPlaneSubjectKind::Fact;
  r.subject_id = std::move(subject);
  r.relation = std::move(relation);
  r.value = std::move(value);
  r.rule_ids = {std::move(rule)};
  r.observation_refs = {std::move(ref)};
  r.recorded_at = std::move(recorded_at);
  return r;
}

struct IntentRow {
  std::uint64_t head;
  ledger::IntentPlaneTransition transition;
  std::string intent, relation;
  Canonical value;
  std::string request_id, payload_digest;
  ledger::EffectRequestStatus admission;
  std::uint32_t attempt_no;
  ledger::EffectAttemptState attempt_state;
  ledger::EffectTerminalKind terminal;
  std::vector<std::uint64_t> receipts;
  std::string created_at, updated_at;
};

ledger::IntentPlaneEntryRecord intent_row(IntentRow in) {
  ledger::IntentPlaneEntryRecord r;
  r.lineage_id = kLineage;
  r.evaluator_digest = kDigest;
  r.committed_head = in.head;
  r.intent_delta_id = "intent-delta-" + std::to_string(in.head) + "-1";
  r.transition = in.transition;
  r.intent_fact_id = std::move(in.intent);
  r.intent_relation = std::move(in.relation);
  r.intent_value = std::move(in.value);
  r.latest_attempt_id = in.request_id + "#" + std::to_string(in.attempt_no);
  r.request_id = std::move(in.request_id);
  r.payload_digest = std::move(in.payload_digest);
  r.admission_status = in.admission;
  r.latest_attempt_no = in.attempt_no;
  r.latest_attempt_state = in.attempt_state;
  r.terminal_kind = in.terminal;
  r.receipt_observation_ids = std::move(in.receipts);
  r.created_at = std::move(in.created_at);
  r.updated_at = std::move(in.updated_at);
  return r;
}

ledger::AttemptReportRecord report(std::uint64_t head, ledger::AttemptOutcome outcome, std::uint64_t prior,
                                   std::uint64_t facts, std::uint64_t conflicts, std::uint64_t edges,
                                   std::string time) {
  ledger::AttemptReportRecord r;
  r.lineage_id = kLineage;
  r.evaluator_digest = kDigest;
  r.attempted_head = head;
  r.outcome = outcome;
  r.prior_committed_head = prior;
  r.fact_count = facts;
  r.intent_count = 2;
  r.contradiction_count = conflicts;
  r.invariant_violation_count = conflicts;
  r.provenance_edge_count = edges;
  r.rule_shape_summary.total_rules = 5;
  r.rule_shape_summary.guarded_count = 3;
  r.rule_shape_summary.frontier_guarded_count = 1;
  r.rule_shape_summary.acyclic_count = 1;
  r.rule_shape_summary.star_join_friendly_count = 2;
  r.monotonicity_summary = {4, 1, 3, 1};
  r.created_at = time;
  r.updated_at = std::move(time);
  return r;
}

}  // namespace

std::vector<ledger::FactPlaneEntryRecord> sample_fact_plane() {
  using ledger::AuditPlaneChange;
  return {
      fact_row(103, AuditPlaneChange::Add, "fact-001", "booking_confirmed", pair("req-42", "slot-42"),
               "confirm_when_available/2", "fixture#1", "2026-04-02T09:01:00Z"),
      fact_row(104, AuditPlaneChange::Add, "fact-002", "appointment.reminder_scheduled",
               pair("req-42", "2026-04-03T08:00:00Z"), "schedule_reminder/1", "fixture#2", "2026-04-02T09:02:00Z"),
      fact_row(106, AuditPlaneChange::Remove, "fact-001", "booking_confirmed", pair("req-42", "slot-42"),
               "cancel_on_conflict/1", "fixture#4", "2026-04-02T09:05:00Z"),
  };
}

std::vector<ledger::IntentPlaneEntryRecord> sample_intent_plane() {
  using ledger::EffectAttemptState;
  using ledger::EffectRequestStatus;
  using ledger::EffectTerminalKind;
  using ledger::IntentPlaneTransition;
  std::vector<ledger::IntentPlaneEntryRecord> out;
  out.push_back(intent_row({103,
                            IntentPlaneTransition::Enter,
                            "int-001",
                            "intent.reserve_slot",
                            pair("req-42", "slot-42"),
                            "req-effect-001",
                            "sha256:payload-1",
                            EffectRequestStatus::Succeeded,
                            1,
                            EffectAttemptState::Succeeded,
                            EffectTerminalKind::Succeeded,
                            {103},
                            "2026-04-02T09:00:31Z",
                            "2026-04-02T09:00:58Z"}));
  out.push_back(intent_row({104,
                            IntentPlaneTransition::Enter,
                            "int-002",
                            "intent.send_confirmation",
                            pair("req-42", std::string(kDemoPatientEmail)),
                            "req-effect-002",
                            "sha256:payload-2",
                            EffectRequestStatus::Failed,
                            2,
                            EffectAttemptState::Failed,
                            EffectTerminalKind::PermanentFailure,
                            {},
                            "2026-04-02T09:01:31Z",
                            "2026-04-02T09:03:06Z"}));
  out.push_back(intent_row({106,
                            IntentPlaneTransition::Exit,
                            "int-001",
                            "intent.reserve_slot",
                            pair("req-42", "slot-42"),
                            "req-effect-001",
                            "sha256:payload-1",
                            EffectRequestStatus::Succeeded,
                            1,
                            EffectAttemptState::Succeeded,
                            EffectTerminalKind::Succeeded,
                            {103},
                            "2026-04-02T09:05:00Z",
                            "2026-04-02T09:05:00Z"}));
  return out;
}

std::vector<ledger::AttemptReportRecord> sample_attempt_reports() {
  auto committed = report(103, ledger::AttemptOutcome::Committed, 102, 7, 0, 14, "2026-04-02T09:01:00Z");
  committed.revision_digest = "sha256:rev-103";
  committed.diagnostics = {{"commit", "Committed booking_confirmed and schedule_reminder deltas."}};
  committed.context.fact_ids = {"fact-001", "fact-002"};
  committed.context.relevant_rule_ids = {"confirm_when_available/2"};
  committed.context.relevant_observation_refs = {"fixture#1"};
  committed.context.relevant_observation_ids = {103};

  auto rejected = report(106, ledger::AttemptOutcome::Rejected, 105, 8, 1, 16, "2026-04-02T09:05:00Z");
  rejected.rule_shape_summary.unconstrained_count = 1;
  rejected.rule_shape_summary.unconstrained_rules = {core::json::Value("cancel_on_conflict/1")};
  rejected.diagnostics = {{"invariant", "Rejected by no_double_booking during contradiction replay."}};
  rejected.context.contradiction_ids = {"ctr-001"};
  rejected.context.relevant_rule_ids = {"cancel_on_conflict/1"};
  rejected.context.violated_invariant_ids = {"no_double_booking"};
  rejected.context.relevant_observation_ids = {106};
  return {committed, rejected};
}

}  // namespace tesmar::studio::model
