// The arms of the deployment commands of the `cloud` group: `cloud deploy`, `promote`, `pause`,
// `archive` and `rollback`. Each calls one command function of the cloud library with the start
// directory "." (the lineage "default" when none is named) and prints its receipt as one text
// line or, with `--json`, as pretty JSON. The cloud group's dispatcher calls these.
#pragma once

#include <expected>

#include "cli/app/app_command_error.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> run_cloud_deploy(const grammar::CloudCommand::Deploy& command);
std::expected<void, app::AppCommandError> run_cloud_promote(const grammar::CloudCommand::Promote& command);
std::expected<void, app::AppCommandError> run_cloud_pause(const grammar::CloudCommand::Pause& command);
std::expected<void, app::AppCommandError> run_cloud_archive(const grammar::CloudCommand::Archive& command);
std::expected<void, app::AppCommandError> run_cloud_rollback(const grammar::CloudCommand::Rollback& command);

}  // namespace tesmar::cli::entry
