#include "cli/composition/composition_report.hpp"

#include <system_error>

#include "cli/analysis/composition_digest.hpp"
#include "cli/analysis/program_analysis.hpp"
#include "cli/app/artifact_files.hpp"
#include "core/host/file.hpp"

namespace tesmar::cli::composition {

namespace fs = std::filesystem;

std::expected<CompositionAnalysisArtifact, CompositionAnalysisError> generate_composition_report(
    const app::AppSnapshot& snapshot) {
  const auto& manifest = snapshot.manifest;
  fs::path app_dir = manifest.app_dir();
  std::vector<fs::path> fixtures;
  for (const auto& f : manifest.files_for(shell::manifest::SourceKind::Fixtures)) {
    fs::path path(f);
    fixtures.push_back(path.is_absolute() ? path : app_dir / path);
  }
  return analysis::build_composition_analysis(app_dir, manifest.manifest().app_id, manifest.manifest().app_version,
                                              snapshot.evaluator_digest, analysis::generated_at_now(), snapshot.program,
                                              snapshot.analysis, fixtures);
}

std::expected<CompositionAnalysisArtifact, CompositionAnalysisError> generate_composition_report(
    const fs::path& app_dir) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::LazyCredentials);
  if (!snapshot) {
    return std::unexpected(CompositionAnalysisError{CompositionAnalysisError::Kind::LoadManifest, app_dir.string(),
                                                    app::message(snapshot.error())});
  }
  return generate_composition_report(*snapshot);
}

std::expected<std::vector<VerificationFailure>, CompositionAnalysisError> verify_composition_report(
    const CompositionAnalysisArtifact& stored, const fs::path& app_dir) {
  auto current = generate_composition_report(app_dir);
  if (!current) return std::unexpected(current.error());
  return analysis::verify_composition_report_against(stored, *current);
}

std::string message(const WriteError& error) {
  return "failed to write composition-analysis report " + error.path + ": " + error.detail;
}

std::expected<fs::path, WriteError> write_composition_report(const fs::path& dir,
                                                             const CompositionAnalysisArtifact& artifact) {
  fs::path target = dir / composition_report_filename(artifact.evaluator_digest);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(WriteError{dir.string(), core::host::os_error_text(ec.value())});
  if (auto ok = core::host::replace_file(target, analysis::artifact_to_json(artifact, core::json::Layout::Pretty));
      !ok) {
    return std::unexpected(WriteError{target.string(), core::host::os_error_text(ok.error())});
  }
  return target;
}

std::expected<std::string, app::AppCommandError> execute_export_composition_analysis(const fs::path& start) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(start, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto report = generate_composition_report(*snapshot);
  if (!report) {
    return std::unexpected(
        app::AppCommandError{app::AppCommandError::CompositionAnalysis{analysis::message(report.error())}});
  }
  const fs::path app_dir = snapshot->manifest.app_dir();
  auto written = write_composition_report(app_dir / "generated/verification", *report);
  if (!written) {
    return std::unexpected(
        app::AppCommandError{app::AppCommandError::WriteArtifact{written.error().path, written.error().detail}});
  }
  return app::render_relative_path(app_dir, *written);
}

}  // namespace tesmar::cli::composition
