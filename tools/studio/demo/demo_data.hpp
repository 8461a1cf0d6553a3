// The Studio's built-in demonstration data: one self-consistent appointment-scheduling worldview
// that every Studio window shows until its first live load, and that the gallery fills its
// screens with. Patient "P-42" asks for slot "2026-04-03T10:00" with one clinician; the
// availability response, a timer, an intake form and an insurance verification give the facts
// fact-001 to fact-003; a model response on obs-106 reports a double booking with patient "P-17",
// after which fact-001 is retracted under "cancel_on_conflict/1" and the candidate evaluator
// holds fact-004. Ids (observations, facts, intents, effects, rules) match across the builders.
//
// Every builder is pure: it takes nothing (or its arguments), builds each value from fixed
// literals, returns a fresh value owned by the caller and cannot fail. Digests are fixed
// abbreviated texts, never computed. The builders keep the data model's namespace: they are the
// model's sample values. Include this one header for all of them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/analysis/composition.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "studio/model/analysis.hpp"
#include "studio/model/execution.hpp"
#include "studio/model/read_model.hpp"

namespace tesmar::studio::model {

// The clinician of the story, by display name and by id.
inline constexpr std::string_view kDemoClinicianName = "Dr. Okafor";
inline constexpr std::string_view kDemoClinicianId = "dr-okafor-001";
// The patient's address, at a reserved example domain (request payload and intent plane).
inline constexpr std::string_view kDemoPatientEmail = "patient42@example.com";

// The observation log: obs-101 to obs-106 of lineage "lin-a1b2c3d4", in id order (not time order).
std::vector<Observation> sample_observations();
// Baseline A ("eval-a3f8c1": fact-001, fact-002, fact-003) and candidate B ("eval-b7d2e9":
// fact-001, fact-003, fact-004).
std::pair<EvaluatorSnapshot, EvaluatorSnapshot> sample_snapshots();
std::vector<FactHistoryEntry> sample_fact_history();
std::vector<AsOfSnapshot> sample_as_of_snapshots();
std::vector<Contradiction> sample_contradictions();

// fact-001 (appointment.confirmed), fact-002 (appointment.reminder_scheduled), fact-003
// (patient.intake_complete), each with its full provenance.
std::vector<DerivedFact> sample_facts();
HomeInfo sample_home_info();
ModelTheorySummary sample_model_theory_summary();
cli::analysis::CompositionAnalysisArtifact sample_composition_analysis();

std::vector<AgentRun> sample_agent_runs();
std::vector<EffectAuditEntry> sample_effect_audit();
std::vector<IntentLifecycle> sample_intent_lifecycles();
std::vector<ReconcileEntry> sample_reconcile_queue();

// The engine's own audit records of lineage "lin-ab-001": heads 103 and 104 commit, the attempt
// at head 106 is rejected by "no_double_booking".
std::vector<shell::ledger::FactPlaneEntryRecord> sample_fact_plane();
std::vector<shell::ledger::IntentPlaneEntryRecord> sample_intent_plane();
std::vector<shell::ledger::AttemptReportRecord> sample_attempt_reports();

// The rule graph of the booking program: 15 relations, 28 edges, 4 strata, 3 invariants.
GraphBundle sample_graph_bundle();
// A node of unknown monotonicity without reasons.
GraphNode sample_graph_node(std::string_view relation, GraphNodeKind kind, std::uint32_t stratum,
                            std::optional<RuleShapeBadge> rule_shape, std::optional<std::string_view> namespace_name);
GraphNode sample_graph_node_with_monotonicity(std::string_view relation, GraphNodeKind kind, std::uint32_t stratum,
                                              std::optional<RuleShapeBadge> rule_shape,
                                              std::optional<NodeMonotonicity> monotonicity,
                                              const std::vector<std::string>& reasons,
                                              std::optional<std::string_view> namespace_name);

std::vector<ReplayFixture> sample_replay_fixtures();
// Run A (baseline) and run B (candidate) of the fixture "happy-path", parting at step 4.
std::pair<ReplayRun, ReplayRun> sample_replay_runs();

}  // namespace tesmar::studio::model
