// The local Managed Cloud V1 canary: runs, entirely in memory, the pieces a managed cell relies on
// (an in-memory sequencer, the embedded evaluator module in the authoritative role, the projection
// planes, effect admission, the semantic digest set) on one fixed scenario, and on success yields
// the local-conformance evidence of readiness.hpp. Nothing of a run is kept.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/capabilities/effect_runtime_policy.hpp"
#include "shell/managed_cloud_v1/readiness.hpp"
#include "shell/runtime_api/runtime_projection.hpp"

namespace tesmar::shell::managed_cloud_v1 {

struct ManagedCloudCanaryOutcome {
  std::vector<ManagedCloudReadinessEvidence> evidence;
};

// The fixed scope of the canary ("tenant-managed", "project-managed", ..., epoch 1).
capabilities::RuntimeScope fixture_scope();

// Success, or the name of the first plane missing ("facts", "intents", "effects") or "provenance"
// when a row carries none.
std::expected<void, std::string> assert_projection_planes(
    const std::vector<runtime_api::RuntimeProjectionRecord>& rows);

// The outcome, or the failed step's description.
std::expected<ManagedCloudCanaryOutcome, std::string> run_managed_cloud_v1_local_canary();

}  // namespace tesmar::shell::managed_cloud_v1
