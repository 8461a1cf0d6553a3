#include "cli/entry/cloud_deploy_commands.hpp"

#include <cstdio>
#include <string>

#include "cli/cloud/deploy.hpp"
#include "cli/cloud/lifecycle.hpp"
#include "cli/cloud/promote.hpp"
#include "cli/entry/json_output.hpp"

namespace tesmar::cli::entry {
namespace {

namespace cloud = app::cloud;
using Outcome = std::expected<void, app::AppCommandError>;

std::string lineage_or_default(const std::optional<std::string>& lineage) { return lineage.value_or("default"); }

Outcome print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  return {};
}

template <class Receipt>
Outcome print(const std::expected<Receipt, app::AppCommandError>& receipt, bool json,
              std::string (*line)(const Receipt&)) {
  if (!receipt) return std::unexpected(receipt.error());
  if (json) return print_json(*receipt);
  return print_line(line(*receipt));
}

}  // namespace

Outcome run_cloud_deploy(const grammar::CloudCommand::Deploy& command) {
  return print<cloud::CloudDeployReceipt>(cloud::execute_cloud_deploy_command(".", lineage_or_default(command.lineage)),
                                          command.json, [](const cloud::CloudDeployReceipt& r) {
                                            const auto& d = r.record;
                                            return "Deployed package " + d.package_digest + " for " + d.lineage_id +
                                                   " (" +
                                                   std::string(cloud::verification_status_text(d.verification_status)) +
                                                   ", compatibility=" + d.compatibility.status +
                                                   ", admission=target_cell_package_admitted, "
                                                   "evaluator=hosted_generic_wasm_evaluator_ready, runtime_role=" +
                                                   d.runtime_role + "; local replay=parity_verification_evidence_only)";
                                          });
}

Outcome run_cloud_promote(const grammar::CloudCommand::Promote& command) {
  return print<cloud::CloudPromoteReceipt>(
      cloud::execute_cloud_promote_command(".", cloud::CloudPromoteCommand{lineage_or_default(command.lineage)}),
      command.json, [](const cloud::CloudPromoteReceipt& r) {
        const auto& a = r.activation;
        return "Promoted " + a.package_digest + " for " + a.lineage_id + " at activation epoch " +
               std::to_string(a.activation_epoch) + " (compatibility=" + a.compatibility.status +
               ", effects=" + a.effect_execution_status +
               ", admission=target_cell_package_admitted, evaluator=hosted_generic_wasm_evaluator_ready, "
               "runtime_role=" +
               a.runtime_role + ", authority=target_cell_effect_authoritative_activation)";
      });
}

Outcome run_cloud_pause(const grammar::CloudCommand::Pause& command) {
  return print<cloud::CloudLifecycleReceipt>(
      cloud::execute_cloud_pause_command(".", {lineage_or_default(command.lineage), command.reason}), command.json,
      [](const cloud::CloudLifecycleReceipt& r) {
        return "Paused hosted activation " + r.package_digest + " for " + r.lineage_id +
               " (effects=" + r.effect_execution_status + ")";
      });
}

Outcome run_cloud_archive(const grammar::CloudCommand::Archive& command) {
  return print<cloud::CloudLifecycleReceipt>(
      cloud::execute_cloud_archive_command(
          ".", {lineage_or_default(command.lineage), command.package_digest, command.reason}),
      command.json, [](const cloud::CloudLifecycleReceipt& r) {
        return "Archived hosted deployment " + r.package_digest + " for " + r.lineage_id;
      });
}

Outcome run_cloud_rollback(const grammar::CloudCommand::Rollback& command) {
  return print<cloud::CloudLifecycleReceipt>(
      cloud::execute_cloud_rollback_command(
          ".", {lineage_or_default(command.lineage), command.package_digest, command.reason}),
      command.json, [](const cloud::CloudLifecycleReceipt& r) {
        return "Rolled back hosted activation to " + r.package_digest + " for " + r.lineage_id + " at epoch " +
               std::to_string(r.activation_epoch.value_or(0));
      });
}

}  // namespace tesmar::cli::entry
