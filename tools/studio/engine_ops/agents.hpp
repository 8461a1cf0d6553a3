// The agent list and agent inspection of the Studio's agent screen: the engine's `agent list`
// and `agent inspect` with one difference, the app is loaded without resolving credentials (no
// environment variable read and no credential store asked for them, a redaction policy without
// secrets), since the reports show declarations only. The reports and the errors are the engine
// command's own. Blocking; the Studio calls them from background workers.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "cli/app/agent_inspection.hpp"
#include "cli/app/app_command_error.hpp"

namespace tesmar::studio::engine_ops {

// Every declared agent; the app is found at or above `start`.
std::expected<cli::app::AgentInspectionReport, cli::app::AppCommandError> execute_agent_list_command_lazy_credentials(
    const std::filesystem::path& start);
// One agent with the sensors and then the proposers that name it, each in name order;
// an undeclared agent fails with "agent '{}' is not declared".
std::expected<cli::app::AgentInspectReport, cli::app::AppCommandError> execute_agent_inspect_command_lazy_credentials(
    const std::filesystem::path& start, const std::string& agent_id);

}  // namespace tesmar::studio::engine_ops
