// The Studio read model of one app and one lineage, `StudioLiveSnapshot`: the app's identity
// and digests, a running session's status, the rule program and its analyses, the lineage's
// observations and replays (its own, its parent's and every fixture's), the audit planes, the
// effect ledger, the reconcile queue and the staged candidates and proposals. Built here
// (assembly.cpp) for `tesmar studio --snapshot`, a running `dev` session and the Studio, which
// reads it back. The records owned elsewhere travel inside it as the JSON their owners write;
// reading checks the snapshot's own members strictly and the embedded records' outer shape.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/inspection/status.hpp"

namespace tesmar::cli::studio_snapshot {

struct StudioLineageReplay {
  core::json::Value lineage;                    // LineageRecord
  std::vector<core::json::Value> observations;  // StoredObservation
  core::json::Value replay;                     // EvaluatorReplayResult
  friend bool operator==(const StudioLineageReplay&, const StudioLineageReplay&) = default;
};

struct StudioFixtureReplay {
  std::string name;
  std::string path;
  std::vector<core::json::Value> observations;  // Observation
  core::json::Value replay;                     // EvaluatorReplayResult
  friend bool operator==(const StudioFixtureReplay&, const StudioFixtureReplay&) = default;
};

struct StagedCandidate {
  std::string fact_id;
  std::string relation;
  core::json::Value value;
  std::vector<std::string> acceptance_rules;
  std::vector<std::string> missing_predicates;
  friend bool operator==(const StagedCandidate&, const StagedCandidate&) = default;
};

struct StagedProposal {
  std::string fact_id;
  std::string relation;
  core::json::Value value;
  std::vector<std::string> decision_relations;
  std::vector<std::string> blocking_invariants;
  friend bool operator==(const StagedProposal&, const StagedProposal&) = default;
};

struct EffectProvenanceEntry {
  std::string request_id;
  std::uint32_t attempt_no = 0;
  std::string provenance;  // "none", "live", "deterministic" or "replayed"
  friend bool operator==(const EffectProvenanceEntry&, const EffectProvenanceEntry&) = default;
};

struct StudioLiveSnapshot {
  std::string app_dir;
  std::string app_id;
  std::string app_version;
  std::optional<std::string> display_name;
  std::optional<std::string> accent_color;
  std::string manifest_path;
  core::json::Value lineage;  // LineageRecord
  std::string evaluator_digest;
  std::optional<std::string> package_digest;
  std::optional<std::string> prompt_bundle_digest;
  bool llm_complete_active = false;
  std::optional<shell::inspection::InspectionStatus> status;
  core::json::Value ontology;  // Program
  std::map<std::string, std::uint64_t> relation_strata;
  std::vector<core::json::Value> rule_shapes;
  core::json::Value rule_shape_summary;
  core::json::Value monotonicity_summary;
  std::vector<core::json::Value> strata;
  core::json::Value rule_shape_report;
  std::vector<core::json::Value> namespace_reduct_partitions;
  core::json::Value reduct_report;
  std::vector<core::json::Value> observations;
  core::json::Value current_replay;
  std::optional<StudioLineageReplay> parent_replay;
  std::vector<StudioFixtureReplay> fixture_replays;
  std::optional<std::string> default_fixture;
  std::optional<core::json::Value> latest_attempt_report;
  std::vector<core::json::Value> attempt_reports;
  std::vector<core::json::Value> fact_plane;
  std::vector<core::json::Value> intent_plane;
  std::vector<core::json::Value> effect_requests;
  std::vector<core::json::Value> effect_attempts;
  std::vector<core::json::Value> reconcile_attempts;
  std::vector<StagedCandidate> staged_candidates;
  std::vector<StagedProposal> staged_proposals;
  std::vector<EffectProvenanceEntry> effect_provenance;
  friend bool operator==(const StudioLiveSnapshot&, const StudioLiveSnapshot&) = default;

  // The 36 members in record order; absent optionals left out.
  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  // The same members, every object's keys in byte order.
  core::json::Value to_json_value() const;
  // Unknown keys are ignored; the optionals may be missing or null; the last three lists may
  // be missing; every other key is required.
  static std::expected<StudioLiveSnapshot, core::json::Error> from_json_value(const core::json::Value& v);
  // Text with a key given twice is refused.
  static std::expected<StudioLiveSnapshot, core::json::Error> from_json(std::string_view text);
};

}  // namespace tesmar::cli::studio_snapshot
