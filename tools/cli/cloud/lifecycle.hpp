// `cloud pause`, `cloud archive`, `cloud rollback`: move the recorded deployments and the live
// activation of a cell through their lifecycle after promotion. Pause stops the live activation's
// effect authority; archive retires a deployment and removes the live activation when it is that
// deployment's; rollback makes an earlier, non-archived deployment live under a new epoch. A live
// session asks the management plane first and changes the local cell only once the plane accepted.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/deployment_records.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudPauseCommand {
  std::string lineage = "default";
  std::optional<std::string> reason;  // "operator_pause"
};
struct CloudArchiveCommand {
  std::string lineage = "default";
  std::optional<std::string> package_digest;
  std::optional<std::string> reason;  // "operator_archive"
};
struct CloudRollbackCommand {
  std::string lineage = "default";
  std::optional<std::string> package_digest;
  std::optional<std::string> reason;  // "operator_rollback"
};

struct CloudLifecycleReceipt {
  std::string version;
  std::string provider;
  std::string action;
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::optional<std::uint64_t> activation_epoch;
  std::optional<std::string> activation_identity;
  std::string lifecycle_status;
  bool effect_authoritative = false;
  std::string effect_execution_status;
  CloudEffectBrokerState effect_broker;
  std::string reason;
  bool live_management_handoff = false;
  std::string acted_at;
  void write_json(core::json::Writer& w) const;
};

// The receipt of one action: keys 4 to 16 given, the mode and the time filled in here.
CloudLifecycleReceipt cloud_lifecycle_receipt(const CloudSession& session, std::string action,
                                              CloudLifecycleReceipt values);

std::expected<CloudLifecycleReceipt, AppCommandError> execute_cloud_pause_command(const std::filesystem::path& start,
                                                                                  const CloudPauseCommand& command);
std::expected<CloudLifecycleReceipt, AppCommandError> execute_cloud_archive_command(const std::filesystem::path& start,
                                                                                    const CloudArchiveCommand& command);
std::expected<CloudLifecycleReceipt, AppCommandError> execute_cloud_rollback_command(
    const std::filesystem::path& start, const CloudRollbackCommand& command);

}  // namespace tesmar::cli::app::cloud
