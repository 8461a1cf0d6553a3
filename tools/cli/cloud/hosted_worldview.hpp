// The hosted worldview of one lineage, as the Studio shows it instead of the local development
// copy: the cloud target is resolved, the local app is checked against the activation live for
// it, the lineage's hosted observations are brought in (from the live runtime cell, retried for
// up to 750 ms until they reach a requested head, or from the local cell file), and the result
// is an "available" receipt or an unavailable one that says why ("target_unavailable",
// "offline", "lagging") and what to do. Only failures of steps that must succeed are errors.
// The development server's cloud bridge and the Studio hosted append call it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/hosted_export.hpp"
#include "cli/cloud/observation_target_records.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/runtime_version/compatibility_report.hpp"

namespace tesmar::cli::app::cloud {

struct CloudHostedWorldviewCommand {
  std::string lineage_id;
  std::optional<std::string> evaluator_digest;
  std::optional<std::uint64_t> target_head;  // absent counts as 0
};

struct CloudHostedWorldviewReceipt {
  std::string status;  // "available", "lagging", "target_unavailable" or "offline"
  std::string version;
  std::string provider;
  std::string lineage_id;
  std::optional<std::string> evaluator_digest;
  std::optional<std::string> package_digest;
  std::uint64_t latest_known_head = 0;
  std::uint64_t projected_head = 0;
  std::uint64_t replayed_observation_count = 0;
  std::vector<CloudObservationTargetDiagnostic> diagnostics;
  shell::runtime_version::RuntimeCompatibilityReport runtime_compatibility;
  std::vector<std::string> remediation;
  std::optional<std::string> hosted_observations_artifact;
  std::optional<std::string> hosted_export_digest;
  std::optional<std::string> managed_projection_source;
  std::optional<std::string> managed_runtime_truth;
  std::vector<core::json::Value> facts;
  std::vector<core::json::Value> intents;
  std::vector<core::json::Value> effects;
  bool local_replay_handoff = false;
  bool local_replay_verified = false;
  bool secret_material_persisted = false;
  std::vector<core::canonical::Observation> observations;

  // The bridge's JSON form: the facts, intents and effects as "managed_fact_count",
  // "managed_intent_count" and "managed_effect_count"; absent optional texts as null.
  void write_json(core::json::Writer& w) const;
};

std::expected<CloudHostedWorldviewReceipt, AppCommandError> execute_cloud_hosted_worldview_command(
    const std::filesystem::path& app_path, const CloudHostedWorldviewCommand& command);

// True when the export's projection comes from the committed shared runtime evaluator running
// as the hosted WebAssembly runtime: the managed projection then stands in for a stale local app.
bool live_hosted_export_is_managed_authority(const LiveHostedExport& hosted);

}  // namespace tesmar::cli::app::cloud
