// `cloud promote`: makes the newest recorded deployment of a lineage the live, effect-
// authoritative activation of the cell under a new epoch. A live session first publishes the
// deployment again with the request to select it for live; both modes then record the activation
// in the local cell file. Rollback builds its activation the same way (`build_cloud_activation`).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/deployment_records.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudPromoteCommand {
  std::string lineage = "default";
};

struct CloudPromoteReceipt {
  std::string version;
  std::string provider;
  CloudActivationRecord activation;
  void write_json(core::json::Writer& w) const;
};

// "cloud:{project}/{app}/{environment}/{lineage}@{epoch}:{package_digest}"
std::string cloud_activation_identity(const std::string& project_id, const std::string& app_id,
                                      const std::string& environment_id, const std::string& lineage_id,
                                      std::uint64_t activation_epoch, const std::string& package_digest);

// The epoch after the cell's live activation (1 without one), never wrapping.
std::uint64_t next_activation_epoch(const LocalCloudCellState& cell);

// The new live activation of `deployment` for the selected scope and lineage: new epoch, identity,
// probes, a fresh runtime compatibility report, "active", effect-authoritative, "permitted".
CloudActivationRecord build_cloud_activation(const CloudSession& session, const CloudSelection& scope,
                                             const std::string& lineage, const LocalCloudCellState& cell,
                                             const CloudDeploymentRecord& deployment);

std::expected<CloudPromoteReceipt, AppCommandError> execute_cloud_promote_command(const std::filesystem::path& start,
                                                                                  const CloudPromoteCommand& command);

}  // namespace tesmar::cli::app::cloud
