// The Studio workbench's shared resolutions: which worldview a read targets (a stored lineage
// under one evaluator digest, a scenario fixture replayed in memory, or a hosted worldview), the
// lineage a request means when it names none, the lineage id under which a scenario file is
// replayed, and where a scenario path may lead. The Studio reads, the agent-session routes and
// the timeline call these; nothing here keeps state between requests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/serve/serve_error.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::workbench {

struct StudioWorldviewSelector {
  std::string worldview_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::optional<std::string> scenario_path;     // a scenario worldview only
  std::optional<std::string> cloud_lineage_id;  // a hosted worldview only
  bool hosted() const { return cloud_lineage_id.has_value(); }
  bool scenario() const { return !hosted() && scenario_path.has_value(); }
};

// A selector, or nothing when the resolution already wrote its refusal on the connection.
using SelectorOutcome = std::expected<std::optional<StudioWorldviewSelector>, serve::ServeError>;

// "<lineage_id>@<evaluator_digest>".
std::string studio_worldview_id(std::string_view lineage_id, std::string_view evaluator_digest);
// The percent-decoded id split at its last "@" after the "cloud:" prefix, both parts not blank
// (returned untrimmed); nothing otherwise.
std::optional<std::pair<std::string, std::string>> parse_studio_cloud_worldview_id(std::string_view id);
// The hosted form of a selector: "cloud:{lineage}@{digest}", the hosted lineage set.
StudioWorldviewSelector hosted_worldview_selector(std::string lineage_id, std::string evaluator_digest);

// The refusal of a road that needs the hosted runtime, which this engine cannot reach yet
// (answered as a failed command).
serve::ServeError hosted_road_unavailable(std::string_view road);

// Relative and made of plain name components only ("." components after the first and doubled
// separators are ignored); no root, no leading ".", no "..".
bool is_app_relative_path(std::string_view path);

// Where a scenario file may be: resolved through symbolic links, a ".jsonl" file inside one of
// the folders the manifest's fixture globs name (the part of each pattern before its first
// wildcard), never inside the app's ".tesmar" or "generated" folders and never outside the app.
// A file that does not exist yet is judged by its resolved parent folder and its name.
bool scenario_file_allowed(const std::filesystem::path& app_dir, std::string_view relative_path);

// "scenario:{slug}:{16 hex digits}": FNV-1a over the path, continued over 0xff and the file's
// bytes when the path is app-relative and the file can be read.
std::string scenario_lineage_id_for_scenario_path(const std::filesystem::path& app_dir, std::string_view path);

// The lineage the Studio shows when a request names none: the one selected for live, else
// "default", else the first; with its committed activation (which may be none).
struct ActiveStudioLineage {
  std::optional<shell::store::LineageRecord> lineage;
  std::optional<shell::store::CommittedActivationRecord> activation;
};
std::expected<ActiveStudioLineage, serve::ServeError> active_studio_lineage(
    shell::store::ObservationStore& store, const std::vector<shell::store::LineageRecord>& lineages);

// The `lineage_id` parameter (which must exist), else the active lineage; answers 404 itself
// when the store holds no lineage at all (nothing is then returned).
std::expected<std::optional<std::string>, serve::ServeError> studio_query_lineage_id(
    serve::RequestContext& ctx, shell::store::ObservationStore& store, const http::QueryParams& query);

// The worldview of a request: the path's worldview id (raw segment), else the `worldview_id`
// parameter, else a lineage and evaluator digest from the query or the store.
SelectorOutcome studio_worldview_selector(serve::RequestContext& ctx, const std::optional<std::string>& path_id);

}  // namespace tesmar::cli::workbench
