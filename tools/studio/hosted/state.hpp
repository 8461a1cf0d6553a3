// The hosted-cloud state: everything the Studio knows about the hosted cloud, in one record the
// application state owns and touches on the GUI thread only. It holds the last account and
// status receipts, the signed-in connection, the hosted lineage the Studio reads, the last
// hosted snapshot with its evidence export, the last publish summary, the last error and a
// phase saying where the last cloud operation stands. Background workers never see it: they
// send owned records back in messages, and the update step applies them here. Never saved.
//
// Invariant: a failure never clears the last good snapshot, selection or publish summary; a
// success clears the recorded error; the phase of a failure is 4 plus the error's kind.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/records.hpp"
#include "shell/provenance/neighborhood.hpp"
#include "studio/cloud/receipts.hpp"
#include "studio/hosted/publish_summary.hpp"
#include "studio/hosted/selection.hpp"
#include "studio/model/execution.hpp"
#include "studio/model/read_model.hpp"

namespace tesmar::studio::hosted {

// Values 4 to 11 are the failed phases: 4 plus the error's kind. Numbers are part of the state.
enum class HostedStudioPhase : std::uint8_t { Idle = 0, CodeSent = 1, Pending = 2, Ready = 3 };

// Kind 2 keeps its place in the numbering; nothing in the data model produces it.
enum class HostedStudioErrorKind : std::uint8_t {
  Configuration = 0,      // no usable cloud management configuration
  HostedRequest = 1,      // a hosted worldview read through the development server failed
  EmptyExport = 3,        // a hosted export with an empty observation list
  StaleProjection = 4,    // the hosted projection lags, or its head is not the selected one
  InvalidExport = 5,      // no observation list, or evidence that does not cover the selection
  MissingProvenance = 6,  // no provenance for the requested target
  CloudAction = 7,        // a sign-in, sign-out or publish failed or was refused
};

HostedStudioPhase failed_phase(HostedStudioErrorKind kind);
// The kind of a failed phase, or none for phases 0 to 3.
std::optional<HostedStudioErrorKind> failure_kind(HostedStudioPhase phase);

struct HostedStudioError {
  std::string message;
  HostedStudioErrorKind kind = HostedStudioErrorKind::CloudAction;
  friend bool operator==(const HostedStudioError&, const HostedStudioError&) = default;
};

struct HostedStudioConnection {
  std::string management_plane_url;
  std::string runtime_cell_url;
  std::string subject_id;
  std::string organization_id;
  std::string session_token_digest;
  std::string expires_at;
  std::vector<HostedLineageSelection> lineages;
  friend bool operator==(const HostedStudioConnection&, const HostedStudioConnection&) = default;
};

// Whether a hosted export covers a snapshot (see export_snapshot.hpp for the rules).
struct HostedEvidenceExport {
  std::string lineage_id;
  std::string export_digest;
  std::uint64_t first_observation = 0;  // counted from 1
  std::uint64_t last_observation = 0;   // the covered head
  std::uint64_t observation_count = 0;
  bool replay_verified = false;
  friend bool operator==(const HostedEvidenceExport&, const HostedEvidenceExport&) = default;
};

// A provenance neighbourhood the hosted cell built, with the target and radius it was built for.
// JSON keys "seed", "radius", "neighborhood", all required.
struct HostedProvenanceEntry {
  shell::provenance::ProvenanceNeighborhoodSeed seed;
  std::uint32_t radius = 0;
  shell::provenance::ProvenanceNeighborhood neighborhood;
  friend bool operator==(const HostedProvenanceEntry&, const HostedProvenanceEntry&) = default;
};
json_read::Read<HostedProvenanceEntry> provenance_entry_from_json(const json_read::Value& v);

struct HostedInspectionSnapshot {
  HostedLineageSelection selection;
  RuntimeRouteHint route;
  std::vector<model::DerivedFact> facts;
  std::vector<model::Observation> observations;
  std::vector<shell::ledger::FactPlaneEntryRecord> fact_plane;
  std::vector<shell::ledger::IntentPlaneEntryRecord> intent_plane;
  std::vector<shell::ledger::EffectRequestRecord> effect_requests;
  std::vector<model::IntentLifecycle> intents;
  std::vector<model::EffectAuditEntry> effects;
  std::vector<HostedProvenanceEntry> provenance;
  std::optional<HostedEvidenceExport> evidence_export;
  std::uint64_t worldview_head = 0;
  std::uint64_t observation_head = 0;
  std::uint64_t projected_head = 0;
  std::uint64_t lag_observations = 0;
  friend bool operator==(const HostedInspectionSnapshot&, const HostedInspectionSnapshot&) = default;
};

struct HostedCloudPublishOutcome {
  HostedCloudPublishSummary summary;
  std::optional<HostedInspectionSnapshot> hosted_snapshot;  // when the answer's export was accepted
  std::optional<cloud::CloudStatusReceipt> cloud_status;    // absent when the status read failed
  friend bool operator==(const HostedCloudPublishOutcome&, const HostedCloudPublishOutcome&) = default;
};

// A new state has every member empty and the phase Idle.
struct HostedStudioState {
  std::optional<cloud::CloudAuthStateReceipt> auth_state;
  std::optional<HostedStudioConnection> connection;
  std::optional<HostedLineageSelection> selection;
  std::optional<HostedInspectionSnapshot> snapshot;
  std::optional<HostedEvidenceExport> evidence_export;
  std::optional<HostedCloudPublishSummary> publish_summary;
  std::optional<cloud::CloudStatusReceipt> cloud_status;
  std::optional<HostedStudioError> last_error;
  HostedStudioPhase phase = HostedStudioPhase::Idle;
  friend bool operator==(const HostedStudioState&, const HostedStudioState&) = default;

  // Phase 4 + kind and the error recorded; nothing else changes.
  void apply_error(HostedStudioError error);
  // Phase Ready; the snapshot's selection and evidence export become the state's; error cleared.
  void apply_snapshot(HostedInspectionSnapshot snapshot);
  // Without a selection, takes one from the first active deployment row (else the first row);
  // then keeps the receipt. Neither the phase nor the error changes.
  void apply_cloud_status(cloud::CloudStatusReceipt receipt);

  // A copy of the snapshot's neighbourhood for exactly this target and radius; none without a
  // snapshot (the caller then asks the local development server). No entry for the target fails
  // with "hosted cell did not return provenance for the selected target" (MissingProvenance).
  std::expected<std::optional<shell::provenance::ProvenanceNeighborhood>, HostedStudioError> provenance_neighborhood(
      const shell::provenance::ProvenanceNeighborhoodSeed& seed, std::uint32_t radius) const;
};

// The provenance entries under `key`: nothing when the value is not an object, the member is
// absent or not an array, any element does not read (the error is dropped), or it is empty.
std::optional<std::vector<HostedProvenanceEntry>> parse_hosted_array(const json_read::Value& value,
                                                                     std::string_view key);

}  // namespace tesmar::studio::hosted
