// The composition report of an app on disk: generated from a freshly loaded application
// snapshot (its program, analysis, evaluator digest and fixtures), verified against a stored
// report, and written as a file under a given directory. Used by the export, composition and
// verification commands; the report itself is built by the analysis library.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/analysis/composition.hpp"
#include "cli/analysis/composition_digest.hpp"
#include "cli/app/snapshot.hpp"

namespace tesmar::cli::composition {

using analysis::CompositionAnalysisArtifact;
using analysis::CompositionAnalysisError;
using analysis::VerificationFailure;

// The report of a loaded app, stamped now.
std::expected<CompositionAnalysisArtifact, CompositionAnalysisError> generate_composition_report(
    const app::AppSnapshot& snapshot);
// Loads the app first; a load failure is LoadManifest with the app directory.
std::expected<CompositionAnalysisArtifact, CompositionAnalysisError> generate_composition_report(
    const std::filesystem::path& app_dir);

// The stored report against the one generated now for the app.
std::expected<std::vector<VerificationFailure>, CompositionAnalysisError> verify_composition_report(
    const CompositionAnalysisArtifact& stored, const std::filesystem::path& app_dir);

using analysis::composition_report_filename;

struct WriteError {
  std::string path;
  std::string detail;
};
std::string message(const WriteError& error);

// Writes the pretty text under `dir` (created when missing) through a fresh file synced and
// renamed into place, so a reader never sees half a report. Returns the written path.
std::expected<std::filesystem::path, WriteError> write_composition_report(const std::filesystem::path& dir,
                                                                          const CompositionAnalysisArtifact& artifact);

// `export composition-analysis`: the app's current report written to
// `generated/verification/composition-analysis-<evaluator digest as a file name>.json`, replacing
// the report of the same evaluator digest; returns its app-relative path.
std::expected<std::string, app::AppCommandError> execute_export_composition_analysis(
    const std::filesystem::path& start);

}  // namespace tesmar::cli::composition
