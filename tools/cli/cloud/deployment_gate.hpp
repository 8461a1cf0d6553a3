// The one gate every publish and every activation of a deployment passes before anything is sent
// to the hosted service or written to the local cell: the deployment's package compatibility
// record held against the startup cloud policy, and its runtime compatibility report against the
// action. Deploy asks for "publish"; promote and rollback for "activate". The gate only reads.
#pragma once

#include <expected>
#include <string_view>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/deployment_records.hpp"

namespace tesmar::cli::app::cloud {

// Every check runs; a refusal lists all failures and diagnostics in one cloud error:
// "cloud.compatibility.incompatible: refusing to {action} package {p} for evaluator {e} before
// effect-authoritative activation. quarantine_reason={r}; failures=[...]; diagnostics=[...]".
std::expected<void, AppCommandError> ensure_cloud_deployment_compatibility(const CloudDeploymentRecord& record,
                                                                           std::string_view action);

}  // namespace tesmar::cli::app::cloud
