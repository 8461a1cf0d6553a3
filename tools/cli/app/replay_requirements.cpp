#include "cli/app/replay_requirements.hpp"

#include "cli/app/snapshot.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {

void ObservationExportRequirement::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("included");
  w.boolean(included);
  w.member("format", format);
  w.member("requirement", requirement);
  if (redaction) w.member("redaction", *redaction);
  w.end_object();
}

ObservationExportRequirement projection_export_observation_replay_requirement_with(
    std::string requirement, std::optional<std::string> redaction) {
  ObservationExportRequirement r;
  r.requirement = std::move(requirement);
  r.redaction = std::move(redaction);
  return r;
}

ObservationExportRequirement primary_lineage_observation_replay_requirement(
    const std::optional<std::string>& parent_lineage_id, std::optional<std::string> redaction) {
  return projection_export_observation_replay_requirement_with(parent_lineage_id
                                                                   ? "child_suffix_observation_export_after_fork_point"
                                                                   : "external_observation_export_at_required_head",
                                                               std::move(redaction));
}

void ProjectionExportReplayLineageRequirement::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("kind", kind);
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.key("required_head");
  w.unsigned_integer(required_head);
  w.member("revision_digest", revision_digest);
  w.key("observations");
  observations.write_json(w);
  w.end_object();
}

void ProjectionExportReplayExternalRequirement::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("kind", kind);
  w.member("name", name);
  w.member("projection_id", projection_id);
  w.member("projection_digest", projection_digest);
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.key("required_head");
  w.unsigned_integer(required_head);
  w.member("revision_digest", revision_digest);
  w.member("dependency_mode", dependency_mode);
  w.member("declared_head", declared_head);
  w.key("source_available_head");
  w.unsigned_integer(source_available_head);
  w.key("lag_observations");
  w.unsigned_integer(lag_observations);
  w.member("freshness_status", freshness_status);
  w.key("observations");
  observations.write_json(w);
  w.end_object();
}

std::expected<std::vector<ProjectionExportReplayLineageRequirement>, AppCommandError>
AppSnapshot::inherited_memory_replay_requirements(const shell::store::LineageRecord& lineage) const {
  if (!lineage.parent_lineage_id) return std::vector<ProjectionExportReplayLineageRequirement>{};
  const std::string& parent = *lineage.parent_lineage_id;
  const std::uint64_t fork = lineage.forked_observation_id;
  auto replayed = replay_lineage_result_at_head(
      parent, lineage.lineage_id + " inherited parent memory from " + parent + "@" + std::to_string(fork), fork);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  ProjectionExportReplayLineageRequirement row;
  row.kind = "inherited_parent_lineage";
  row.lineage_id = parent;
  row.evaluator_digest = evaluator_digest;
  row.required_head = fork;
  row.revision_digest = replayed->summary.revision_digest;
  row.observations =
      projection_export_observation_replay_requirement_with("external_observation_export_at_required_head", {});
  return std::vector<ProjectionExportReplayLineageRequirement>{std::move(row)};
}

}  // namespace tesmar::cli::app
