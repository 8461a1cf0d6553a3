// The export commands of the command layer: a lineage's observations as redacted JSON Lines, its
// replayed world as a facts export with a replay contract, the evaluation package, and the
// verification bundle and composition analysis of the app. Each finds the app from a start path,
// loads a snapshot, writes its artifact under `generated/` and returns the app-relative path
// (the observations export returns its text). A lineage named on the command line must exist:
// an export never creates one.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::app {

std::expected<std::string, AppCommandError> execute_export_observations(const std::filesystem::path& start,
                                                                        const std::optional<std::string>& lineage);
std::expected<std::string, AppCommandError> execute_export_facts(const std::filesystem::path& start,
                                                                 const std::optional<std::string>& lineage);
std::expected<std::string, AppCommandError> execute_export_evaluation_package(const std::filesystem::path& start);

}  // namespace tesmar::cli::app
