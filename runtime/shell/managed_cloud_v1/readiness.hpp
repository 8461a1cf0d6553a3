// Managed Cloud V1 readiness: whether the managed hosted cloud may carry production traffic. Sixteen
// gates each pass only on production-grade evidence (recorded by the management plane or a live
// managed cell, failure-free, with a sha256 digest, a reference and a check time); the report
// gives the state (NotReady, CanaryReady, Degraded, ProductionReady), the blocking gates and the
// traffic flag, and a one-line status text. The local canary (canary.hpp) yields local-conformance
// evidence, never production-grade, so a local run reaches CanaryReady at best. Used by the cloud
// status command. Pure computations: no file, store or network.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::shell::managed_cloud_v1 {

enum class ManagedCloudReadinessGate : std::uint8_t {
  SignedEvaluatorArtifacts,
  PackageAdmission,
  WasmAuthorityCanary,
  ReplayParity,
  DurableStorage,
  EffectSafety,
  TenantIsolation,
  SecretsRedaction,
  Observability,
  BackupRestore,
  DisasterRecoveryDrill,
  SecurityHardening,
  ControlPlaneAuth,
  DataPlaneContinuity,
  RuntimeApiCanonicalSurfaces,
  LiveManagedCanary,
};
inline constexpr std::size_t kGateCount = 16;
std::string_view gate_name(ManagedCloudReadinessGate gate);  // "signed_evaluator_artifacts", ...

enum class ManagedCloudReadinessEvidenceSource : std::uint8_t {
  LocalConformance,
  ControlPlaneRecord,
  LiveManagedCell,
  ShadowReference,
  LocalBridge,
  ShimOnly,
  FixtureProvider,
  EndpointVersionOnly,
};
std::string_view source_name(ManagedCloudReadinessEvidenceSource source);  // "LocalConformance", ...

enum class ManagedCloudReadinessState : std::uint8_t { NotReady, CanaryReady, Degraded, ProductionReady };
std::string_view state_name(ManagedCloudReadinessState state);  // "NotReady", ...

struct ManagedCloudReadinessEvidence {
  std::string checked_at;
  std::optional<std::string> digest;
  std::optional<std::string> reference;
  std::optional<std::string> detail;
  // 0: no failure; 1 to 3: failures that degrade the cloud; others only block.
  std::uint8_t failure_code = 0;
  ManagedCloudReadinessEvidenceSource source = ManagedCloudReadinessEvidenceSource::LocalConformance;
  ManagedCloudReadinessGate gate = ManagedCloudReadinessGate::SignedEvaluatorArtifacts;

  static ManagedCloudReadinessEvidence local_conformance(ManagedCloudReadinessGate gate, std::string detail);
};

struct ManagedCloudReadinessBlocker {
  std::string message;
  std::uint8_t kind = 4;
  ManagedCloudReadinessGate gate = ManagedCloudReadinessGate::SignedEvaluatorArtifacts;
};

struct ManagedCloudReadinessReport {
  std::string version = "tesmar.managed-cloud-v1-readiness.v1";
  std::string environment_id;
  std::vector<ManagedCloudReadinessEvidence> evidence;
  std::vector<ManagedCloudReadinessBlocker> blockers;  // gate order, at most one per gate
  bool production_traffic_allowed = false;
  ManagedCloudReadinessState state = ManagedCloudReadinessState::NotReady;
};

struct ManagedCloudReadinessTarget {
  std::string environment_id;
};

std::map<ManagedCloudReadinessGate, std::vector<ManagedCloudReadinessEvidence>> evidence_by_gate(
    const std::vector<ManagedCloudReadinessEvidence>& evidence);

// Fails only on a blank environment id: "environment_id is required".
std::expected<ManagedCloudReadinessReport, std::string> evaluate_managed_cloud_v1_readiness(
    const ManagedCloudReadinessTarget& target, std::vector<ManagedCloudReadinessEvidence> evidence);

// "Managed Cloud V1 readiness: {state} (production traffic={enabled|blocked}, source={...};
// blocking={...})"
std::string render_managed_cloud_v1_status(const ManagedCloudReadinessReport& report);

// The seven local-conformance items a passing local canary yields.
std::vector<ManagedCloudReadinessEvidence> local_canary_evidence();

}  // namespace tesmar::shell::managed_cloud_v1
