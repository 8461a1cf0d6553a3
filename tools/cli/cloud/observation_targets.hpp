// The cloud observation target: which hosted lineage a Studio append would reach, whether it is
// writable, which runtime endpoint and token (by id and digest only) would be used, and why the
// target is not usable when it is not. Nothing hosted is changed: the command reads the stored
// session and the local cell file and probes the two planes; every problem is a coded
// diagnostic in the receipt, and only local read failures are errors. The development server's
// cloud routes, the Studio hosted append and the hosted worldview call it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/deployment_records.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/observation_target_records.hpp"
#include "core/json/writer.hpp"
#include "shell/runtime_version/compatibility_report.hpp"

namespace tesmar::cli::app::cloud {

struct CloudObservationTargetCommand {
  std::optional<std::uint64_t> expected_head;
  std::optional<std::string> lineage_id;  // blank counts as absent
};

struct CloudObservationTargetReceipt {
  std::string version;
  std::string provider;
  CloudObservationTarget target;
  CloudObservationRuntimeTarget runtime;
  shell::runtime_version::RuntimeCompatibilityReport runtime_compatibility;
  std::vector<CloudObservationTargetDiagnostic> diagnostics;
  std::optional<std::string> selected_project;
  std::optional<std::string> selected_app;
  std::optional<std::string> selected_environment;
  std::optional<CloudActivationRecord> live_activation;
  bool secret_material_persisted = false;
  void write_json(core::json::Writer& w) const;
};

// The Studio scopes a target needs, in the order their absence is reported.
const std::vector<std::string>& required_studio_target_scopes();

std::expected<CloudObservationTargetReceipt, AppCommandError> execute_cloud_observation_target_command(
    const std::filesystem::path& start, const CloudObservationTargetCommand& command);

// The lineage's observation count in the cell, raised to its remembered head.
std::uint64_t cloud_observation_head(const LocalCloudCellState& state, std::string_view lineage_id);

}  // namespace tesmar::cli::app::cloud
