#include "shell/managed_cloud_v1/readiness.hpp"

namespace tesmar::shell::managed_cloud_v1 {
namespace {

constexpr std::string_view kGateNames[] = {"signed_evaluator_artifacts",
                                           "package_admission",
                                           "wasm_authority_canary",
                                           "replay_parity",
                                           "durable_storage",
                                           "effect_safety",
                                           "tenant_isolation",
                                           "secrets_redaction",
                                           "observability",
                                           "backup_restore",
                                           "disaster_recovery_drill",
                                           "security_hardening",
                                           "control_plane_auth",
                                           "data_plane_continuity",
                                           "runtime_api_canonical_surfaces",
                                           "live_managed_canary"};
constexpr std::string_view kSourceNames[] = {"LocalConformance", "ControlPlaneRecord", "LiveManagedCell",
                                             "ShadowReference",  "LocalBridge",        "ShimOnly",
                                             "FixtureProvider",  "EndpointVersionOnly"};
constexpr std::string_view kStateNames[] = {"NotReady", "CanaryReady", "Degraded", "ProductionReady"};

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

bool production_source(ManagedCloudReadinessEvidenceSource s) {
  return s == ManagedCloudReadinessEvidenceSource::ControlPlaneRecord ||
         s == ManagedCloudReadinessEvidenceSource::LiveManagedCell;
}

bool production_grade(const ManagedCloudReadinessEvidence& e) {
  return e.failure_code == 0 && production_source(e.source) && e.digest && e.digest->size() >= 7 &&
         e.digest->starts_with("sha256:") && e.reference && !blank(*e.reference) && !blank(e.checked_at);
}

}  // namespace

std::string_view gate_name(ManagedCloudReadinessGate gate) { return kGateNames[static_cast<std::size_t>(gate)]; }
std::string_view source_name(ManagedCloudReadinessEvidenceSource source) {
  return kSourceNames[static_cast<std::size_t>(source)];
}
std::string_view state_name(ManagedCloudReadinessState state) { return kStateNames[static_cast<std::size_t>(state)]; }

ManagedCloudReadinessEvidence ManagedCloudReadinessEvidence::local_conformance(ManagedCloudReadinessGate gate,
                                                                               std::string detail) {
  ManagedCloudReadinessEvidence e;
  e.checked_at = "local-conformance";
  e.detail = std::move(detail);
  e.source = ManagedCloudReadinessEvidenceSource::LocalConformance;
  e.gate = gate;
  return e;
}

std::map<ManagedCloudReadinessGate, std::vector<ManagedCloudReadinessEvidence>> evidence_by_gate(
    const std::vector<ManagedCloudReadinessEvidence>& evidence) {
  std::map<ManagedCloudReadinessGate, std::vector<ManagedCloudReadinessEvidence>> out;
  for (const auto& e : evidence) out[e.gate].push_back(e);
  return out;
}

std::expected<ManagedCloudReadinessReport, std::string> evaluate_managed_cloud_v1_readiness(
    const ManagedCloudReadinessTarget& target, std::vector<ManagedCloudReadinessEvidence> evidence) {
  if (blank(target.environment_id)) return std::unexpected(std::string("environment_id is required"));
  const auto grouped = evidence_by_gate(evidence);
  ManagedCloudReadinessReport report;
  report.environment_id = target.environment_id;
  const std::vector<ManagedCloudReadinessEvidence> none;
  auto items_of = [&](ManagedCloudReadinessGate gate) -> const std::vector<ManagedCloudReadinessEvidence>& {
    auto it = grouped.find(gate);
    return it == grouped.end() ? none : it->second;
  };
  for (std::size_t g = 0; g < kGateCount; ++g) {
    const auto gate = static_cast<ManagedCloudReadinessGate>(g);
    const auto& items = items_of(gate);
    bool passes = false;
    for (const auto& e : items) passes |= production_grade(e);
    if (passes) continue;
    ManagedCloudReadinessBlocker b;
    b.gate = gate;
    b.kind = 4;
    for (const auto& e : items) {
      if (e.failure_code != 0) {
        b.kind = e.failure_code;
        break;
      }
    }
    std::optional<std::string> detail;
    for (const auto& e : items) {
      if (e.detail) {
        detail = e.detail;
        break;
      }
    }
    b.message = detail.value_or("managed Cloud V1 readiness gate '" + std::string(gate_name(gate)) +
                                "' has no current production-grade evidence");
    report.blockers.push_back(std::move(b));
  }
  auto failure_free = [&](ManagedCloudReadinessGate gate) {
    for (const auto& e : items_of(gate)) {
      if (e.failure_code == 0) return true;
    }
    return false;
  };
  bool degraded = false;
  for (const auto& b : report.blockers) degraded |= b.kind >= 1 && b.kind <= 3;
  if (report.blockers.empty()) {
    report.state = ManagedCloudReadinessState::ProductionReady;
  } else if (degraded) {
    report.state = ManagedCloudReadinessState::Degraded;
  } else if (failure_free(ManagedCloudReadinessGate::SignedEvaluatorArtifacts) &&
             failure_free(ManagedCloudReadinessGate::PackageAdmission) &&
             failure_free(ManagedCloudReadinessGate::WasmAuthorityCanary) &&
             failure_free(ManagedCloudReadinessGate::LiveManagedCanary)) {
    report.state = ManagedCloudReadinessState::CanaryReady;
  } else {
    report.state = ManagedCloudReadinessState::NotReady;
  }
  report.production_traffic_allowed = report.blockers.empty();
  report.evidence = std::move(evidence);
  return report;
}

std::string render_managed_cloud_v1_status(const ManagedCloudReadinessReport& report) {
  std::string source = "no live production-grade evidence";
  for (const auto& e : report.evidence) {
    if (production_source(e.source)) {
      source = std::string(source_name(e.source)) + " at " + (e.checked_at.empty() ? "unknown" : e.checked_at);
      break;
    }
  }
  std::string blocking;
  for (const auto& b : report.blockers) {
    if (!blocking.empty()) blocking += "; ";
    blocking += std::string(gate_name(b.gate)) + ": " + b.message;
  }
  if (blocking.empty()) blocking = "no blocking gates";
  return "Managed Cloud V1 readiness: " + std::string(state_name(report.state)) +
         " (production traffic=" + (report.production_traffic_allowed ? "enabled" : "blocked") + ", source=" + source +
         "; blocking=" + blocking + ")";
}

std::vector<ManagedCloudReadinessEvidence> local_canary_evidence() {
  using G = ManagedCloudReadinessGate;
  std::vector<ManagedCloudReadinessEvidence> out;
  for (auto gate : {G::SignedEvaluatorArtifacts, G::PackageAdmission, G::WasmAuthorityCanary, G::ReplayParity,
                    G::EffectSafety, G::RuntimeApiCanonicalSurfaces, G::LiveManagedCanary}) {
    out.push_back(ManagedCloudReadinessEvidence::local_conformance(
        gate, "local managed Cloud V1 canary passed; live cell evidence is still required for production_ready"));
  }
  return out;
}

}  // namespace tesmar::shell::managed_cloud_v1
