#include "studio/model/previews.hpp"

#include "core/json/writer.hpp"

namespace tesmar::studio::model {

ResolutionPreview build_resolution_preview(const Contradiction& contradiction, bool retract_b) {
  const std::string& retract = retract_b ? contradiction.fact_b : contradiction.fact_a;
  const std::string& keep = retract_b ? contradiction.fact_a : contradiction.fact_b;
  ResolutionPreview p;
  p.observation_kind = "contradiction_resolution";
  p.reason = retract + " invalidated by presence of " + keep;
  core::json::Object payload;  // held in key order: invariant, keep, kind, reason, retract
  payload.emplace("kind", "manual_resolution");
  payload.emplace("retract", retract);
  payload.emplace("keep", keep);
  payload.emplace("reason", p.reason);
  payload.emplace("invariant", contradiction.invariant);
  p.payload = core::json::Value(std::move(payload));
  p.payload_json = core::json::write_pretty(p.payload);
  p.summary =
      "Retract " + retract + " to resolve invariant violation '" + contradiction.invariant + "'; keeping " + keep;
  p.retract = retract;
  p.keep = keep;
  p.invariant = contradiction.invariant;
  return p;
}

ReconcilePreview build_reconcile_preview(const ReconcileEntry& entry, ReconcileAction action) {
  ReconcilePreview p;
  p.kind = "reconcile_resolution";
  p.effect_id = entry.effect_id;
  p.intent_id = entry.intent_id;
  switch (action) {
    case ReconcileAction::MarkSucceeded:
      p.resolution = "mark_succeeded";
      p.reason = "Operator manually confirmed " + entry.effect_id + " completed successfully";
      break;
    case ReconcileAction::MarkFailed:
      p.resolution = "mark_failed";
      p.reason = "Operator confirmed " + entry.effect_id + " failed; effect abandoned";
      break;
    case ReconcileAction::Retry:
      p.resolution = "retry";
      p.reason = "Operator re-queued idempotent effect " + entry.effect_id + " for retry";
      break;
  }
  // Seven lines; the values stand between the quotes as they are, unescaped.
  const auto line = [](std::string_view key, const std::string& value, bool last) {
    return "  \"" + std::string(key) + "\": \"" + value + "\"" + (last ? "\n" : ",\n");
  };
  p.payload_json = "{\n" + line("kind", p.kind, false) + line("effect_id", p.effect_id, false) +
                   line("intent_id", p.intent_id, false) + line("resolution", p.resolution, false) +
                   line("reason", p.reason, true) + "}";
  return p;
}

}  // namespace tesmar::studio::model
