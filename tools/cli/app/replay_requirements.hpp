// The replay contract rows of exports that leave the app: which observation log (and in which
// form) a consumer must obtain to replay an export and reach the same revision digest. Exports
// never embed observations; they name them here. Also the two snapshot operations that build a
// lineage's primary and inherited-memory rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"

namespace tesmar::cli::app {

// The form of one observation log: never included, always the redacted JSONL export.
struct ObservationExportRequirement {
  bool included = false;
  std::string format = "tesmar_observations_jsonl";
  // "external_observation_export_at_required_head" or
  // "child_suffix_observation_export_after_fork_point".
  std::string requirement;
  std::optional<std::string> redaction;
  void write_json(core::json::Writer& w) const;
};

ObservationExportRequirement projection_export_observation_replay_requirement_with(
    std::string requirement, std::optional<std::string> redaction);

// The requirement of a lineage itself: the whole log when it has no parent, only its own suffix
// after the fork point when it has one.
ObservationExportRequirement primary_lineage_observation_replay_requirement(
    const std::optional<std::string>& parent_lineage_id, std::optional<std::string> redaction);

// One lineage's log that a replay needs.
struct ProjectionExportReplayLineageRequirement {
  std::string kind;  // "primary_lineage" or "inherited_parent_lineage"
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t required_head = 0;
  std::string revision_digest;
  ObservationExportRequirement observations;
  void write_json(core::json::Writer& w) const;
};

// One import's log that a replay of a projection export needs: the imported lineage at the head
// the import was read, with the import receipt's dependency and freshness.
struct ProjectionExportReplayExternalRequirement {
  std::string kind = "projection_import";
  std::string name;
  std::string projection_id;
  std::string projection_digest;
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t required_head = 0;
  std::string revision_digest;
  std::string dependency_mode;
  std::string declared_head;
  std::uint64_t source_available_head = 0;
  std::uint64_t lag_observations = 0;
  std::string freshness_status;
  ObservationExportRequirement observations;
  void write_json(core::json::Writer& w) const;
};

}  // namespace tesmar::cli::app
