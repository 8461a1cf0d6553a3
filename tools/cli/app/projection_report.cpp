#include "cli/app/projection_report.hpp"

#include "cli/app/report_json.hpp"
#include "cli/app/run_projection.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::app {
namespace {

using shell::manifest::TesmarProjectionHeadConfig;

std::string head_text(const TesmarProjectionHeadConfig& head) {
  if (const auto* n = std::get_if<std::uint64_t>(&head.value)) return std::to_string(*n);
  return std::get<std::string>(head.value);
}

using report_json::optional_text;
using report_json::records;
using report_json::texts;

}  // namespace

void ProjectionSourceInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage", lineage);
  w.member("evaluator", evaluator);
  w.member("head", head);
  w.end_object();
}

void ProjectionImportInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("name", name);
  w.member("projection", projection);
  w.member("lineage", lineage);
  optional_text(w, "evaluator", evaluator);
  w.member("head", head);
  w.member("dependency_mode", dependency_mode);
  w.end_object();
}

void ProjectionRelationInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("relation", relation);
  optional_text(w, "source", source);
  optional_text(w, "allow", allow);
  texts(w, "args", args);
  w.end_object();
}

void ProjectionFreshnessInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("max_lag_ms");
  if (max_lag_ms) {
    w.unsigned_integer(*max_lag_ms);
  } else {
    w.null();
  }
  w.key("block_effects_on_stale");
  w.boolean(block_effects_on_stale);
  w.end_object();
}

void ProjectionInspection::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("projection_id", projection_id);
  w.member("projection_digest", projection_digest);
  optional_text(w, "description", description);
  w.key("source");
  source.write_json(w);
  records(w, "imports", imports);
  texts(w, "actor_bindings", actor_bindings);
  records(w, "relations", relations);
  records(w, "event_overrides", event_overrides);
  w.member("provenance", provenance);
  optional_text(w, "redaction", redaction);
  w.key("freshness");
  if (freshness) {
    freshness->write_json(w);
  } else {
    w.null();
  }
  w.key("enforcement");
  w.begin_object();
  w.member("api_reads", kProjectionApiReadsBoundary);
  w.member("event_streams", kProjectionEventStreamsBoundary);
  w.member("provenance", kProjectionProvenanceBoundary);
  w.member("model_context", kProjectionModelContextBoundary);
  w.end_object();
  w.end_object();
}

void ProjectionInspectionReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("app_id", app_id);
  w.member("app_version", app_version);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  records(w, "projections", projections);
  w.end_object();
}

ProjectionSourceInspection projection_source_inspection(const shell::manifest::TesmarProjectionSourceConfig& source) {
  return ProjectionSourceInspection{source.lineage, "committed", head_text(source.head)};
}

ProjectionImportInspection projection_import_inspection(const shell::manifest::TesmarProjectionImportConfig& import) {
  ProjectionImportInspection out;
  out.name = import.name;
  out.projection = import.projection;
  out.lineage = import.lineage;
  if (import.evaluator) out.evaluator = "committed";
  out.head = head_text(import.head);
  out.dependency_mode = import.head.is_named() ? "live" : "pinned";
  return out;
}

ProjectionRelationInspection projection_relation_inspection(
    const shell::manifest::TesmarProjectionRelationConfig& policy) {
  return ProjectionRelationInspection{policy.relation, policy.from, policy.allow, policy.args};
}

std::expected<ProjectionInspectionReport, AppCommandError> projection_inspection_report(
    const AppSnapshot& snapshot, const std::optional<std::string>& name) {
  const auto& manifest = snapshot.manifest.manifest();
  ProjectionInspectionReport report;
  report.app_id = manifest.app_id;
  report.app_version = manifest.app_version;
  report.evaluator_digest = snapshot.evaluator_digest;
  report.package_digest = snapshot.package_digest;
  for (const auto& [projection_id, config] : manifest.projections) {
    if (name && *name != projection_id) continue;
    ProjectionInspection inspection;
    inspection.projection_id = projection_id;
    auto digest = run_projection_digest(projection_id, config);
    if (!digest) return std::unexpected(digest.error());
    inspection.projection_digest = *digest;
    inspection.description = config.description;
    inspection.source = projection_source_inspection(config.source);
    for (const auto& import : config.imports) inspection.imports.push_back(projection_import_inspection(import));
    inspection.actor_bindings = config.actor_bindings;
    for (const auto& p : config.relations) inspection.relations.push_back(projection_relation_inspection(p));
    for (const auto& p : config.event_overrides)
      inspection.event_overrides.push_back(projection_relation_inspection(p));
    inspection.provenance = std::string(shell::manifest::provenance_policy_name(
        config.provenance.value_or(shell::manifest::TesmarProjectionProvenancePolicy::PolicyFiltered)));
    inspection.redaction = config.redaction;
    if (config.freshness) {
      inspection.freshness =
          ProjectionFreshnessInspection{config.freshness->max_lag_ms, config.freshness->block_effects_on_stale};
    }
    report.projections.push_back(std::move(inspection));
  }
  if (name && report.projections.empty()) {
    return std::unexpected(coded(CommandErrorCode::ProjectionInvalid, "projection '" + *name + "' is not declared"));
  }
  return report;
}

std::expected<ProjectionInspectionReport, AppCommandError> execute_projection_list_command(
    const std::filesystem::path& start) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  return projection_inspection_report(*snapshot, std::nullopt);
}

std::expected<ProjectionInspectionReport, AppCommandError> execute_projection_inspect_command(
    const std::filesystem::path& start, const std::string& name) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  return projection_inspection_report(*snapshot, name);
}

}  // namespace tesmar::cli::app
