#include "studio/hosted/state.hpp"

namespace tesmar::studio::hosted {

HostedStudioPhase failed_phase(HostedStudioErrorKind kind) {
  return static_cast<HostedStudioPhase>(4 + static_cast<std::uint8_t>(kind));
}

std::optional<HostedStudioErrorKind> failure_kind(HostedStudioPhase phase) {
  const auto n = static_cast<std::uint8_t>(phase);
  if (n < 4) return std::nullopt;
  return static_cast<HostedStudioErrorKind>(n - 4);
}

json_read::Read<HostedProvenanceEntry> provenance_entry_from_json(const json_read::Value& v) {
  json_read::RecordRead r(v, "struct HostedProvenanceEntry", 3);
  HostedProvenanceEntry e;
  r.required("seed", e.seed, shell::provenance::ProvenanceNeighborhoodSeed::from_json_value);
  r.required("radius", e.radius, json_read::u32);
  r.required("neighborhood", e.neighborhood, shell::provenance::ProvenanceNeighborhood::from_json_value);
  return r.finish(std::move(e));
}

void HostedStudioState::apply_error(HostedStudioError error) {
  phase = failed_phase(error.kind);
  last_error = std::move(error);
}

void HostedStudioState::apply_snapshot(HostedInspectionSnapshot s) {
  phase = HostedStudioPhase::Ready;
  selection = s.selection;
  evidence_export = s.evidence_export;
  snapshot = std::move(s);
  last_error.reset();
}

void HostedStudioState::apply_cloud_status(cloud::CloudStatusReceipt receipt) {
  if (!selection && !receipt.deployment_summaries.empty()) {
    const cloud::CloudDeploymentStatusSummary* chosen = &receipt.deployment_summaries.front();
    for (const auto& row : receipt.deployment_summaries) {
      if (row.active_activation) {
        chosen = &row;
        break;
      }
    }
    selection = selection_from_deployment_summary(*chosen);
  }
  cloud_status = std::move(receipt);
}

std::expected<std::optional<shell::provenance::ProvenanceNeighborhood>, HostedStudioError>
HostedStudioState::provenance_neighborhood(const shell::provenance::ProvenanceNeighborhoodSeed& seed,
                                           std::uint32_t radius) const {
  if (!snapshot) return std::nullopt;
  for (const auto& entry : snapshot->provenance) {
    if (entry.radius == radius && entry.seed == seed) return entry.neighborhood;
  }
  return std::unexpected(HostedStudioError{"hosted cell did not return provenance for the selected target",
                                           HostedStudioErrorKind::MissingProvenance});
}

std::optional<std::vector<HostedProvenanceEntry>> parse_hosted_array(const json_read::Value& value,
                                                                     std::string_view key) {
  const json_read::Value* member = value.find(key);
  if (member == nullptr || !member->is_array() || member->as_array().empty()) return std::nullopt;
  auto entries = json_read::list_of(provenance_entry_from_json)(*member);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

}  // namespace tesmar::studio::hosted
