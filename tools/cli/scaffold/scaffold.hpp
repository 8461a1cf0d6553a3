// The `scaffold` command: writes a new app directory from the engine's built-in starter texts.
// Owns the argument checks (target, app name, pattern, agent namespaces), the directory layout
// and the order of writes; the file texts come from templates.hpp. The engine's dispatcher calls
// `execute_scaffold_command` once per `scaffold` command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::scaffold {

// Creates the app at `target` (joined below `base_dir` unless absolute) and returns the resolved
// target path. Never overwrites: an existing target, of any kind, is refused.
std::expected<std::string, app::AppCommandError> execute_scaffold_command(std::string_view base_dir,
                                                                          std::string_view target,
                                                                          const std::optional<std::string>& agents,
                                                                          const std::optional<std::string>& pattern);

app::AppCommandError invalid_scaffold_agents(std::string_view raw_agents, std::string_view message);

}  // namespace tesmar::cli::scaffold
