// Projection inspection reports: what each projection of the manifest declares (source,
// imports, relation policies, event overrides, provenance and redaction policies, freshness)
// and how it is enforced, for `projection list`, `projection inspect` and the server's
// projection routes. Built fresh from one application snapshot per call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/writer.hpp"
#include "shell/manifest/projections.hpp"

namespace tesmar::cli::app {

struct ProjectionSourceInspection {
  std::string lineage;
  std::string evaluator = "committed";
  std::string head;
  void write_json(core::json::Writer& w) const;
};

struct ProjectionImportInspection {
  std::string name;
  std::string projection;
  std::string lineage;
  std::optional<std::string> evaluator;
  std::string head;
  std::string dependency_mode;  // "pinned" for a numeric head, "live" for a named one
  void write_json(core::json::Writer& w) const;
};

struct ProjectionRelationInspection {
  std::string relation;
  std::optional<std::string> source;
  std::optional<std::string> allow;
  std::vector<std::string> args;
  void write_json(core::json::Writer& w) const;
};

struct ProjectionFreshnessInspection {
  std::optional<std::uint64_t> max_lag_ms;
  bool block_effects_on_stale = false;
  void write_json(core::json::Writer& w) const;
};

// The fixed boundary sentences of every projection's `enforcement` record.
inline constexpr std::string_view kProjectionApiReadsBoundary =
    "facts are filtered by projection relation policy and actor context";
inline constexpr std::string_view kProjectionEventStreamsBoundary =
    "event streams inherit read policy unless event_overrides narrows it";
inline constexpr std::string_view kProjectionProvenanceBoundary =
    "hidden provenance crosses a [PROVENANCE_REDACTED] boundary";
inline constexpr std::string_view kProjectionModelContextBoundary =
    "LLM context records projection_id, projection_digest, source head, and actor digest";

struct ProjectionInspection {
  std::string projection_id;
  std::string projection_digest;
  std::optional<std::string> description;
  ProjectionSourceInspection source;
  std::vector<ProjectionImportInspection> imports;
  std::vector<std::string> actor_bindings;
  std::vector<ProjectionRelationInspection> relations;
  std::vector<ProjectionRelationInspection> event_overrides;
  std::string provenance;
  std::optional<std::string> redaction;
  std::optional<ProjectionFreshnessInspection> freshness;
  void write_json(core::json::Writer& w) const;
};

struct ProjectionInspectionReport {
  std::string app_id;
  std::string app_version;
  std::string evaluator_digest;
  std::string package_digest;
  std::vector<ProjectionInspection> projections;
  void write_json(core::json::Writer& w) const;
};

ProjectionSourceInspection projection_source_inspection(const shell::manifest::TesmarProjectionSourceConfig& source);
ProjectionImportInspection projection_import_inspection(const shell::manifest::TesmarProjectionImportConfig& import);
ProjectionRelationInspection projection_relation_inspection(
    const shell::manifest::TesmarProjectionRelationConfig& policy);
// Every projection, or only the one named (refused with "projection.invalid" when undeclared).
std::expected<ProjectionInspectionReport, AppCommandError> projection_inspection_report(
    const AppSnapshot& snapshot, const std::optional<std::string>& name);

std::expected<ProjectionInspectionReport, AppCommandError> execute_projection_list_command(
    const std::filesystem::path& start);
std::expected<ProjectionInspectionReport, AppCommandError> execute_projection_inspect_command(
    const std::filesystem::path& start, const std::string& name);

}  // namespace tesmar::cli::app
