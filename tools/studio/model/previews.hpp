// Previews of an operator's decision before it is appended to a lineage as an observation:
// resolving a contradiction by retracting one of its two facts, and resolving an effect that
// waits for reconciliation (mark it succeeded, mark it failed, or retry it). The resolution
// screens show the preview; the update step builds it when an option is picked and commits it
// on confirmation. Both builders are pure and cannot fail.
#pragma once

#include <string>

#include "core/json/json.hpp"
#include "studio/model/execution.hpp"
#include "studio/model/read_model.hpp"

namespace tesmar::studio::model {

struct ResolutionPreview {
  std::string observation_kind;  // "contradiction_resolution"
  std::string summary;           // "Retract {retract} to resolve invariant violation '{invariant}'; keeping {keep}"
  std::string retract;
  std::string keep;
  std::string invariant;
  core::json::Value payload;  // kind "manual_resolution", retract, keep, reason, invariant
  std::string payload_json;   // `payload` pretty-printed, no final newline
  std::string reason;         // "{retract} invalidated by presence of {keep}"
  friend bool operator==(const ResolutionPreview&, const ResolutionPreview&) = default;
};

enum class ReconcileAction { MarkSucceeded, MarkFailed, Retry };

struct ReconcilePreview {
  std::string kind;  // "reconcile_resolution"
  std::string effect_id;
  std::string intent_id;
  std::string resolution;    // "mark_succeeded", "mark_failed" or "retry"
  std::string payload_json;  // the observation text
  std::string reason;        // the operator note
  friend bool operator==(const ReconcilePreview&, const ReconcilePreview&) = default;
};

// Retracts `fact_b` (keeping `fact_a`) when `retract_b` is set, else the other way round.
ResolutionPreview build_resolution_preview(const Contradiction& contradiction, bool retract_b);

// A retry preview is built even for an effect that is not idempotent: the resolution screen
// is what withholds that choice.
ReconcilePreview build_reconcile_preview(const ReconcileEntry& entry, ReconcileAction action);

}  // namespace tesmar::studio::model
