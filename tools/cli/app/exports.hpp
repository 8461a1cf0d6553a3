// The export commands of the command layer: a lineage's observations as redacted JSON Lines, its
// replayed world as a facts export with a replay contract, one projection's view of it for one
// actor, the evaluation package, the graph
// bundle of the app's analyses and fixture replays, and the verification bundle. Each finds the app from a start path,
// loads a snapshot, writes its artifact under `generated/` and returns the app-relative path
// (the observations export returns its text). A lineage named on the command line must exist:
// an export never creates one.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/app/run_projection.hpp"

namespace tesmar::cli::app {

std::expected<std::string, AppCommandError> execute_export_observations(const std::filesystem::path& start,
                                                                        const std::optional<std::string>& lineage);
std::expected<std::string, AppCommandError> execute_export_facts(const std::filesystem::path& start,
                                                                 const std::optional<std::string>& lineage);
std::expected<std::string, AppCommandError> execute_export_evaluation_package(const std::filesystem::path& start);

// What the projection shows its actor on the lineage ("default" when none is named): visible
// facts and intents, hidden counts, provenance as digests and the replay contract, as
// `generated/tesmar-v1/<app>.<lineage>.<projection>.actor-<digest>.projection-export.json`.
std::expected<std::string, AppCommandError> execute_export_projection(const std::filesystem::path& start,
                                                                      const std::optional<std::string>& lineage,
                                                                      const RunModelContextProjection& projection);

// The program analyses and the provenance graph of each selected fixture's in-memory replay, as
// `generated/graphs/<app_id>.graph-bundle.json`; all fixtures of the manifest without `fixture`.
std::expected<std::string, AppCommandError> execute_export_graph_bundle(const std::filesystem::path& start,
                                                                        const std::optional<std::string>& fixture);
// Verifies the selected fixtures here (never in a dev session) and returns where the bundle went;
// a verification whose checks fail still returns its bundle.
std::expected<std::string, AppCommandError> execute_export_verification_bundle(
    const std::filesystem::path& start, const std::optional<std::string>& fixture);

}  // namespace tesmar::cli::app
