#include "cli/dev/session_state.hpp"

#include <chrono>

#include "cli/studio_snapshot/assembly.hpp"
#include "core/time/timestamp.hpp"
#include "shell/inspection/descriptor.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::dev {
namespace {

namespace fs = std::filesystem;
namespace inspection = shell::inspection;
using shell::manifest::ReloadPath;
using shell::manifest::SourceKind;

std::uint64_t file_count(const shell::manifest::LoadedManifest& m, SourceKind kind) { return m.files_for(kind).size(); }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

AppStatusSummary AppStatusSummary::from_manifest(const shell::manifest::LoadedManifest& manifest) {
  return {manifest.manifest().app_id,
          inspection::path_text(manifest.manifest_path()),
          file_count(manifest, SourceKind::Ontology),
          file_count(manifest, SourceKind::Mappings),
          file_count(manifest, SourceKind::Helpers),
          file_count(manifest, SourceKind::Prompts),
          file_count(manifest, SourceKind::Schemas),
          file_count(manifest, SourceKind::Fixtures)};
}

std::string rule_shape_warning(const rule_shape::RuleShapeClassification& rule) {
  return rule.span.source_id + ":" + std::to_string(rule.span.start.line) + ":" +
         std::to_string(rule.span.start.column) + " " + rule.head_relation +
         "(...) unconstrained \xE2\x80\x94 consider a guard variable";
}

void SessionState::push_event(std::string kind, std::string summary) {
  recent_events.push_front({std::move(kind), std::move(summary), core::time::system_timestamp_utc_millis()});
  while (recent_events.size() > kRecentEventLimit) recent_events.pop_back();
}

void SessionState::record_failure(const std::string& text) {
  last_error = text;
  push_event("error", text);
}

void SessionState::update_loaded_app(const app::AppSnapshot& snapshot) {
  app_summary = AppStatusSummary::from_manifest(snapshot.manifest);
  manifest = snapshot.manifest;
  evaluator_digest = snapshot.evaluator_digest;
  package_digest = snapshot.package_digest;
  prompt_bundle_digest = snapshot.prompt_bundle_digest;
  llm_complete_active = snapshot.prompt_bundle_digest.has_value();
  rule_shape_summary = studio_snapshot::lint_summary_from_analysis(snapshot.analysis.rule_shape_summary);
}

std::expected<void, app::AppCommandError> SessionState::refresh_observation_count() {
  auto head = studio_snapshot::observation_count(app_dir, lineage_id);
  if (!head) return std::unexpected(std::move(head.error()));
  observation_count = *head;
  return {};
}

std::expected<app::AppSnapshot, app::AppCommandError> SessionState::load_app() const {
  return app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
}

std::expected<std::vector<std::string>, app::AppCommandError> SessionState::apply_reload(
    const shell::watch::WatchedChange& change) {
  const std::vector<std::string> paths = change.relative_paths(app_dir);
  const auto started = std::chrono::steady_clock::now();
  const ReloadPath reload = change.reload_path;
  std::optional<analysis::OntologyAnalysisReport> analysis_report;
  std::optional<rule_shape::ProgramShapeReport> shape_report;

  if (reload == ReloadPath::FixtureRefresh) {
    auto loaded = shell::manifest::LoadedManifest::load(app_dir.native());
    if (!loaded) return std::unexpected(app::AppCommandError{app::AppCommandError::Manifest{message(loaded.error())}});
    app_summary = AppStatusSummary::from_manifest(*loaded);
    auto digest = loaded->prompt_bundle_digest();
    if (!digest) return std::unexpected(app::AppCommandError{app::AppCommandError::Manifest{message(digest.error())}});
    prompt_bundle_digest = *digest;
    llm_complete_active = digest->has_value();
    manifest = std::move(*loaded);
  } else {
    auto snapshot = load_app();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (reload == ReloadPath::SemanticRebuild) {
      analysis_report = snapshot->analysis;
      shape_report = snapshot->shape_report;
    }
    update_loaded_app(*snapshot);
    // The head is read again rather than trusted: another process may have appended since.
    if (auto head = refresh_observation_count(); !head) return std::unexpected(std::move(head.error()));
    if (observation_count != 0 && reload != ReloadPath::PromptRefresh) {
      auto summary = snapshot->replay_lineage(lineage_id, active_fixture.value_or("lineage:" + lineage_id));
      if (!summary) return std::unexpected(std::move(summary.error()));
      observation_count = summary->observation_count;
      last_replay = std::move(*summary);
    }
  }

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  last_reload = inspection::ReloadEvent{std::string(shell::manifest::reload_path_name(reload)), paths, duration_ms,
                                        core::time::system_timestamp_utc_millis()};

  const std::string paths_text = join(paths, ", ");
  const std::string duration_text = std::to_string(duration_ms) + "ms";
  std::vector<std::string> lines;
  if (reload == ReloadPath::SemanticRebuild && analysis_report && shape_report) {
    const auto& shapes = shape_report->summary;
    lines.push_back("hot-reload ontology in " + duration_text + " [" + paths_text + "]");
    lines.push_back(
        "  Rule shapes: " + std::to_string(shapes.star_query_count) + " star, " +
        std::to_string(shapes.guarded_count + shapes.frontier_guarded_count + shapes.acyclic_conjunctive_count) +
        " guarded, " + std::to_string(shapes.unconstrained_count) + " unconstrained");
    const auto& mono = analysis_report->monotonicity_summary;
    const auto monotonic = mono.monotonic_strata.size();
    lines.push_back("  Monotonicity: " + std::to_string(monotonic) + "/" +
                    std::to_string(monotonic + mono.non_monotonic_strata.size()) + " strata monotonic" +
                    (monotonic != 0 ? " (CALM-eligible)" : ""));
    for (const auto& rule : shape_report->classifications) {
      if (rule.shape == rule_shape::RuleShape::Unconstrained) {
        lines.push_back("  \xE2\x9A\xA0 " + rule_shape_warning(rule));
      }
    }
  } else {
    lines.push_back("hot-reload " + std::string(shell::manifest::reload_path_debug_name(reload)) + " in " +
                    duration_text + " [" + paths_text + "]");
  }
  push_event("reload",
             std::string(shell::manifest::reload_path_name(reload)) + " in " + duration_text + " [" + paths_text + "]");
  last_error.reset();
  return lines;
}

inspection::InspectionStatus SessionState::status() const {
  inspection::InspectionStatus s;
  s.api_version = kSessionApiVersion;
  s.session_id = session_id;
  s.app_id = app_summary.app_id;
  s.app_dir = inspection::path_text(app_dir);
  s.lineage_id = lineage_id;
  s.observation_head = observation_count;
  s.started_at = started_at;
  s.listen_addr = listen_addr;
  s.manifest_path = app_summary.manifest_path;
  s.ontology_file_count = app_summary.ontology_file_count;
  s.mapper_file_count = app_summary.mapper_file_count;
  s.helper_file_count = app_summary.helper_file_count;
  s.prompt_file_count = app_summary.prompt_file_count;
  s.schema_file_count = app_summary.schema_file_count;
  s.fixture_file_count = app_summary.fixture_file_count;
  s.evaluator_digest = evaluator_digest;
  s.package_digest = package_digest;
  s.prompt_bundle_digest = prompt_bundle_digest;
  s.llm_complete_active = llm_complete_active;
  s.observation_count = observation_count;
  s.rule_shape_summary = rule_shape_summary;
  s.last_reload = last_reload;
  s.last_replay = last_replay;
  s.last_verify = last_verify;
  s.last_error = last_error;
  s.recent_events.assign(recent_events.begin(), recent_events.end());
  return s;
}

inspection::InspectionProtocolContext SessionState::protocol_context() const {
  return {lineage_id, observation_count, evaluator_digest, prompt_bundle_digest, package_digest};
}

}  // namespace tesmar::cli::dev
