#include "cli/entry/cloud_data_commands.hpp"

#include <cstdio>
#include <string>

#include "cli/cloud/endpoint_smoke.hpp"
#include "cli/cloud/hosted_export.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/replay_export.hpp"
#include "cli/cloud/status.hpp"
#include "cli/entry/json_output.hpp"

namespace tesmar::cli::entry {
namespace {

namespace cloud = app::cloud;
using Outcome = std::expected<void, app::AppCommandError>;

void print_line(const std::string& line) { std::printf("%s\n", line.c_str()); }
std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

Outcome run_cloud_observe(const grammar::CloudCommand::Observe& o) {
  cloud::CloudObserveCommand command;
  command.lineage = o.lineage.value_or("default");
  command.observation_class = o.observation_class;
  command.payload_json = o.payload_json;
  command.token = o.token;
  command.token_env = o.token_env;
  auto receipt = cloud::execute_cloud_observe_command(".", command);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (o.json) return print_json(*receipt);
  print_line("Observed " + receipt->observation_class + " on " + receipt->runtime_endpoint);
  return {};
}

Outcome run_cloud_status(const grammar::CloudCommand::Status& s) {
  auto receipt = cloud::execute_cloud_status_command(".");
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (s.json) return print_json(*receipt);
  if (!receipt->latest_deployment) {
    print_line("Cloud status: no deployment recorded");
  } else {
    const auto& d = *receipt->latest_deployment;
    const std::string live = receipt->live_activation ? "live package " + receipt->live_activation->package_digest +
                                                            " on " + receipt->live_activation->lineage_id
                                                      : std::string("no live activation");
    print_line("Cloud status: " + d.project_id + "/" + d.app_id + "/" + d.environment_id + " latest package " +
               d.package_digest + " (" + live + ", compatibility=" + d.compatibility.status + ")");
  }
  print_line(receipt->managed_cloud_v1_readiness.summary);
  return {};
}

Outcome run_cloud_export(const grammar::CloudCommand::Export& e) {
  cloud::CloudExportCommand command;
  command.lineage = e.lineage.value_or("default");
  if (e.output) command.output = e.output->string();
  auto receipt = cloud::execute_cloud_export_command(".", command);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (e.json) return print_json(*receipt);
  print_line("Exported hosted lineage " + receipt->lineage_id + " to " + receipt->migration_package);
  return {};
}

Outcome run_cloud_replay_export(const grammar::CloudCommand::ReplayExport& r) {
  cloud::CloudReplayExportCommand command;
  command.lineage = r.lineage.value_or("default");
  if (r.output) command.output = r.output->string();
  command.token = r.token;
  command.token_env = r.token_env;
  auto receipt = cloud::execute_cloud_replay_export_command(".", command);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (r.json) return print_json(*receipt);
  print_line("Verified hosted export " + receipt->export_artifact + " (" + receipt->hosted_export_digest +
             ", local replay=" + receipt->local_replay_role + ", runtime_role=" + receipt->runtime_role +
             ", authority_verified=" + flag(receipt->hosted_authority_verified) + ")");
  return {};
}

Outcome run_cloud_verify_status(const grammar::CloudCommand::VerifyStatus& v) {
  auto receipt = cloud::execute_cloud_verify_status_command(".", {v.package_digest});
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (v.json) return print_json(*receipt);
  print_line("Package " + receipt->package_digest + " verification " +
             (receipt->status == "passed" ? "passed" : "failed"));
  return {};
}

Outcome run_cloud_endpoint_smoke(const grammar::CloudCommand::EndpointSmoke& e) {
  cloud::CloudEndpointSmokeCommand command;
  command.lineage = e.lineage.value_or("default");
  command.token = e.token;
  command.token_env = e.token_env;
  auto receipt = cloud::execute_cloud_endpoint_smoke_command(".", command);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (e.json) return print_json(*receipt);
  print_line("Endpoint smoke: management=" + flag(receipt->management_plane_available) + ", runtime=" +
             flag(receipt->runtime_cell_available) + ", hosted_eval=" + flag(receipt->hosted_semantic_evaluation) +
             ", effect_receipt=" + flag(receipt->effect_receipt_verified) + ", authority=" + receipt->authority +
             ", runtime_role=" + receipt->runtime_role + ", endpoint=" + receipt->runtime_endpoint);
  return {};
}

}  // namespace tesmar::cli::entry
