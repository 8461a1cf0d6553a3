// The arms of the cloud commands that carry runtime data: `cloud observe`, `status`, `export`,
// `replay-export`, `verify-status` and `endpoint-smoke`. Each calls one cloud command function
// with the working directory "." (the lineage "default" when `--lineage` is absent) and prints
// its receipt as one or two text lines or, with `--json`, as pretty JSON. No receipt holds a
// runtime token, so nothing here can print one.
#pragma once

#include <expected>

#include "cli/app/app_command_error.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> run_cloud_observe(const grammar::CloudCommand::Observe& command);
std::expected<void, app::AppCommandError> run_cloud_status(const grammar::CloudCommand::Status& command);
std::expected<void, app::AppCommandError> run_cloud_export(const grammar::CloudCommand::Export& command);
std::expected<void, app::AppCommandError> run_cloud_replay_export(const grammar::CloudCommand::ReplayExport& command);
std::expected<void, app::AppCommandError> run_cloud_verify_status(const grammar::CloudCommand::VerifyStatus& command);
std::expected<void, app::AppCommandError> run_cloud_endpoint_smoke(const grammar::CloudCommand::EndpointSmoke& command);

}  // namespace tesmar::cli::entry
