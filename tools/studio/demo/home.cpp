// The demonstration Home summary with its model-theory summary and composition analysis.
#include "studio/demo/demo_data.hpp"

namespace tesmar::studio::model {
namespace {

namespace analysis = cli::analysis;

RuleShapeResult shape(std::string rule_id, std::string head, std::string monotonicity, std::vector<std::string> labels,
                      std::uint32_t stratum) {
  return {std::move(rule_id), std::move(head), std::move(monotonicity), std::move(labels), stratum};
}

analysis::CrossNamespaceDependencyRecord positive(std::string from_ns, std::string to_ns, std::string from_rel,
                                                  std::string to_rel) {
  return {analysis::DependencyKind::Positive, std::move(from_ns), std::move(to_ns), std::move(from_rel),
          std::move(to_rel)};
}

}  // namespace

ModelTheorySummary sample_model_theory_summary() {
  ModelTheorySummary s;
  s.rule_shapes = {
      shape("ontology/rules.dh:booking_request", "booking_request", "monotonic",
            {"guarded", "frontier_guarded", "acyclic", "star_join_friendly"}, 0),
      shape("ontology/rules.dh:slot_available", "slot_available", "non_monotonic", {"acyclic", "star_join_friendly"},
            2),
      shape("ontology/intents.dh:intent.reserve_slot", "intent.reserve_slot", "monotonic", {"unconstrained"}, 3),
      shape("ontology/rules.dh:booking_confirmed", "booking_confirmed", "non_monotonic",
            {"guarded", "frontier_guarded", "acyclic"}, 2),
      shape("confirm_when_available/2", "appointment.confirmed", "monotonic",
            {"guarded", "frontier_guarded", "acyclic", "star_join_friendly"}, 3),
      shape("schedule_reminder/1", "appointment.reminder_scheduled", "monotonic", {"guarded", "acyclic"}, 3),
      shape("reminder_timing/1", "appointment.reminder_scheduled", "monotonic", {"acyclic", "star_join_friendly"}, 3),
      shape("intake_complete_when_verified/2", "patient.intake_complete", "monotonic",
            {"guarded", "frontier_guarded", "acyclic"}, 1),
      shape("cancel_on_conflict/1", "appointment.cancelled", "non_monotonic", {"unconstrained"}, 3),
  };
  s.strata = {
      {{"booking_request", "slot_listed"}, {}, {"ontology/rules.dh:booking_request"}, "monotonic", 0},
      {{"patient.intake_complete"}, {}, {"intake_complete_when_verified/2"}, "monotonic", 1},
      {{"slot_available", "booking_confirmed"},
       {"booking_request"},
       {"ontology/rules.dh:slot_available", "ontology/rules.dh:booking_confirmed"},
       "non_monotonic",
       2},
      {{"intent.reserve_slot", "appointment.confirmed", "appointment.reminder_scheduled", "appointment.cancelled"},
       {"booking_confirmed", "slot_available"},
       {"ontology/intents.dh:intent.reserve_slot", "confirm_when_available/2", "schedule_reminder/1",
        "reminder_timing/1", "cancel_on_conflict/1"},
       "non_monotonic",
       3},
  };
  s.partitions = {
      {"partition.booking",
       "Booking core",
       {"booking", "slot"},
       {"booking_request", "slot_available", "booking_confirmed", "booking_terminal", "booking_status",
        "appointment.confirmed", "appointment.reminder_scheduled", "appointment.cancelled"},
       {0, 2, 3},
       "non_monotonic",
       {"insurance", "patient"},
       {"ontology/rules.dh:booking_request", "ontology/rules.dh:slot_available", "ontology/rules.dh:booking_confirmed",
        "confirm_when_available/2", "schedule_reminder/1", "reminder_timing/1", "cancel_on_conflict/1"},
       {"no_double_booking"},
       false},
      {"partition.effects",
       "Effect staging",
       {"intent", "notification"},
       {"confirmation_pending", "confirmation_sent", "intent.reserve_slot", "intent.send_confirmation"},
       {3},
       "non_monotonic",
       {"insurance", "patient"},
       {"ontology/intents.dh:intent.reserve_slot"},
       {"one_terminal_outcome"},
       false},
      {"partition.intake",
       "Intake verification",
       {"patient", "insurance"},
       {"patient.intake_complete"},
       {1},
       "monotonic",
       {"intent", "notification"},
       {"intake_complete_when_verified/2"},
       {"intake_requires_verification"},
       true},
  };
  s.monotonic_rules = 6;
  s.non_monotonic_rules = 3;
  s.monotonic_strata = 2;
  s.non_monotonic_strata = 2;
  return s;
}

analysis::CompositionAnalysisArtifact sample_composition_analysis() {
  using analysis::CheckStatus;
  analysis::CompositionAnalysisArtifact a;
  a.version = "tesmar_composition_analysis_v1";
  a.app_id = "tesmar-appointment-booking";
  a.app_version = "0.1.0";
  a.evaluator_digest = "sha256:a4c2e8f1...d2e3f4";
  a.generated_at = "2026-04-02T09:10:00Z";

  auto& s = a.summary;
  s.status = CheckStatus::Warning;
  s.check_count = 3;
  s.passed_check_count = 2;
  s.warning_check_count = 1;
  s.failed_check_count = 0;
  s.namespace_count = 3;
  s.namespace_reduct_partition_count = 2;
  s.cross_namespace_dependency_count = 3;
  s.fixture_count = 2;
  s.fixtures_with_expectations_count = 2;
  s.covered_invariant_count = 3;
  s.uncovered_invariant_count = 0;
  s.warning_count = 1;
  s.failure_count = 0;
  s.monotonic_namespace_cycle_warning_count = 1;
  s.non_monotonic_namespace_cycle_failure_count = 0;
  s.unconstrained_cross_namespace_rule_failure_count = 0;
  s.missing_invariant_fixture_coverage_count = 0;

  a.no_unconstrained_cross_namespace_rules = {CheckStatus::Passed, 0, {}};

  auto& d = a.cross_namespace_dependency_analysis;
  d.status = CheckStatus::Warning;
  d.warning_count = 1;
  d.failure_count = 0;
  d.monotonicity_summary = {4, 1, {0, 1, 3}, {2}};
  analysis::NamespaceReductPartition intake;
  intake.partition_id = "partition-intake";
  intake.namespace_label = "intake";
  intake.namespaces = {"intake"};
  intake.relations = {"booking_request", "slot_listed"};
  intake.strata = {1};
  intake.monotonicity = analysis::MonotonicityLabel::Monotonic;
  intake.monotonic = true;
  intake.disjoint_from = {"scheduling", "notifications"};
  intake.rule_ids = {"booking_request/3"};
  intake.invariants = {"no_double_hold"};
  analysis::NamespaceReductPartition scheduling;
  scheduling.partition_id = "partition-scheduling";
  scheduling.namespace_label = "scheduling";
  scheduling.namespaces = {"scheduling", "notifications"};
  scheduling.relations = {"booking_confirmed", "intent.reserve_slot", "intent.send_confirmation"};
  scheduling.strata = {2, 3};
  scheduling.monotonicity = analysis::MonotonicityLabel::NonMonotonic;
  scheduling.monotonic = false;
  scheduling.rule_ids = {"confirm_when_available/2"};
  scheduling.invariants = {"one_terminal_outcome"};
  d.namespace_reduct_partitions = {intake, scheduling};
  d.namespaces = {
      {"intake", {"booking_request", "slot_listed"}, 2, {"scheduling"}, {}},
      {"scheduling", {"booking_confirmed", "intent.reserve_slot"}, 2, {"notifications"}, {"intake"}},
      {"notifications", {"intent.send_confirmation"}, 1, {"scheduling"}, {"scheduling"}},
  };
  d.cross_namespace_dependencies = {
      positive("intake", "scheduling", "booking_request", "booking_confirmed"),
      positive("scheduling", "notifications", "booking_confirmed", "intent.send_confirmation"),
      positive("notifications", "scheduling", "intent.send_confirmation", "booking_confirmed"),
  };
  d.namespace_cycles = {{"cycle-001",
                         analysis::Severity::Warning,
                         analysis::MonotonicityLabel::Monotonic,
                         {"notifications", "scheduling"},
                         {"intent.send_confirmation", "booking_confirmed"},
                         {"confirm_when_available/2"},
                         {d.cross_namespace_dependencies[1], d.cross_namespace_dependencies[2]}}};

  auto& c = a.invariant_fixture_coverage;
  c.status = CheckStatus::Passed;
  c.fixture_count = 2;
  c.fixtures_with_expectations_count = 2;
  c.covered_invariant_count = 3;
  c.uncovered_invariant_count = 0;
  c.fixtures = {
      {"fixtures/happy-path.jsonl", "fixtures/happy-path.expected.json", {"no_double_hold", "one_terminal_outcome"}},
      {"fixtures/contradiction-path.jsonl", "fixtures/contradiction-path.expected.json", {"no_double_booking"}},
  };
  c.invariants = {
      {"no_double_hold", {"fixtures/happy-path.jsonl"}, true},
      {"no_double_booking", {"fixtures/contradiction-path.jsonl"}, true},
      {"one_terminal_outcome", {"fixtures/happy-path.jsonl"}, true},
  };
  a.report_digest = "sha256:composition-sample-digest";
  return a;
}

HomeInfo sample_home_info() {
  HomeInfo h;
  h.app_name = "Tesmar Studio";
  h.version = "0.1.0";
  h.lineage_id = "lin-ab-001";
  h.evaluator_digest = "a4c2e8f1\u2026";
  h.secondary_digest = "e7f8a9b0\u2026";
  h.package_digest = "sha256:pkg9c0d\u2026";
  h.protocol_version = "1.0.0";
  h.observation_head = "#4 \u00b7 2026-04-02T09:03:00Z";
  h.invariants = {
      {"no_double_hold", "At most one active hold per slot at any time", std::nullopt, true},
      {"no_double_booking", "At most one active booking per slot at any time", std::nullopt, true},
      {"one_terminal_outcome", "Each request reaches exactly one terminal state", std::nullopt, true},
  };
  h.fixtures = {
      {"happy-path", "fixtures/happy-path.jsonl", "09:10", 4, true},
      {"contradiction-path", "fixtures/contradiction-path.jsonl", "09:10", 4, false},
  };
  h.recent_activity = {
      {"09:03", "Fact: Slot #42 committed", ActivityKind::Fact},
      {"09:02", "Effect: Intent request #461 executed", ActivityKind::Effect},
      {"09:01", "Obs: http_response from provider", ActivityKind::Observation},
      {"09:00", "Obs: user_input booking request", ActivityKind::Observation},
      {"08:58", "Replay: Index sync complete", ActivityKind::Effect},
      {"08:55", "Fact: Claim #440 asserted", ActivityKind::Fact},
  };
  h.example_launchers = {
      {"Happy Path", "Normal booking flow with terminal confirmation and reminder scheduling. Verifiable end-to-end.",
       "fixtures/happy-path.jsonl", "a4c2e8f1\u2026", 4},
      {"Contradiction Path", "Intentional double-booking payload to verify system invariances.",
       "fixtures/contradiction-path.jsonl", "a4c2e8f1\u2026", 4},
  };
  h.model_theory = sample_model_theory_summary();
  h.composition = sample_composition_analysis();
  h.observation_count = 4;
  h.live = true;
  return h;
}

}  // namespace tesmar::studio::model
