// Scenario targets: an observation fixture file of the app that the Studio's composer and the
// agent session start append to instead of a stored lineage. This module finds the file a target
// names (with the derived copy that read-only, pinned and contract scenarios are written through),
// turns an observation draft into one fixture line, appends that line, and reports the state of
// the scenario's expected-output file. A scenario path must name a ".jsonl" file of the app's
// fixture folders, after symbolic links are followed; paths elsewhere are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/serve/serve_error.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::workbench {

struct ResolvedScenarioObservationTarget {
  std::string source_scenario_path;
  std::string scenario_path;  // the derived path when a derived copy is used
  std::filesystem::path scenario_file_path;
  bool derived_copy = false;
};

struct ScenarioObservationTargetError {
  std::uint16_t status = 500;
  std::string code;
  std::string message;
};

// The first present of `scenario_path`, `fixture`, `path` when it is a text that is not blank
// (a present member of another shape ends the search), else the rest of a "scenario:" target id.
std::optional<std::string> scenario_target_path_from_json(const core::json::Value& target);

// `operation` names the caller in messages ("append", "session start"); `materialize` allows
// creating a missing derived copy from its source.
std::expected<ResolvedScenarioObservationTarget, ScenarioObservationTargetError> resolve_scenario_observation_target(
    const std::filesystem::path& app_dir, const core::json::Value& target, const core::json::Value& request,
    std::string_view operation, bool materialize);

ScenarioObservationTargetError scenario_target_io_error(std::string_view error);
serve::HandlerResult write_scenario_observation_target_error(serve::RequestContext& ctx,
                                                             const ScenarioObservationTargetError& error);

// The observation of a draft as the `index`-th (0-based) line of the file: defaults for the
// reference ("{file}#{index+1}"), the time (2026-01-01T00:00:00.000Z plus index seconds) and the
// source ("fixture:{file}").
std::expected<core::canonical::Observation, app::AppCommandError> scenario_observation_from_draft(
    std::string_view scenario_path, const core::json::Value& draft, std::uint64_t index);
// {"kind","observed_at","payload","ref","source"} as compact JSON, without a line end.
std::expected<std::string, serve::ServeError> scenario_observation_jsonl_line(
    const core::canonical::Observation& observation);
// A payload text read as JSON, or the text as a JSON string when it is not JSON.
core::json::Value preview_payload_json_for_receipt(std::string_view payload);

// "stale" when the scenario's "<name>.expected.json" exists, else "missing".
std::string scenario_expected_output_status(const std::filesystem::path& app_dir, std::string_view scenario_path);

// Copies the target members (`target_id`, `target_kind`, `scenario_path`, `fixture`, `path`,
// `lineage_id`, `current_observation_head`, `writability`) the destination lacks.
void copy_missing_json_object_fields(core::json::Value& destination, const core::json::Value& source);

// One append to a scenario file, under an exclusive lock of that file held from the head check
// to the re-read, so that two appends never pass the same head check or interleave.
struct ScenarioAppend {
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
  std::uint64_t number = 0;  // the observation's 1-based position in the file
  core::canonical::Observation observation;
};
struct ScenarioAppendOutcome {
  std::optional<ScenarioAppend> appended;          // when the line was written
  std::optional<std::uint64_t> stale_at;           // the file's head when the expected head differed
  std::optional<ScenarioAppend> already_recorded;  // the existing observation a `recognize` hook found
};
// Reads the file; a recognised observation makes the append a replay, a differing expected head
// makes it stale; otherwise converts the draft, appends its line and reads the file again.
struct ScenarioAppendRequest {
  std::string scenario_path;
  std::filesystem::path file;
  const core::json::Value* draft = nullptr;
  std::optional<std::uint64_t> expected_head;
  // Finds an observation already in the file that makes the append a replay (its 1-based number).
  std::function<std::optional<std::uint64_t>(const std::vector<core::canonical::Observation>&)> recognize;
};
std::expected<ScenarioAppendOutcome, serve::ServeError> append_scenario_observation(
    const ScenarioAppendRequest& request);

}  // namespace tesmar::cli::workbench
