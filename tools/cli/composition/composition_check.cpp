#include "cli/composition/composition_check.hpp"

#include <sys/stat.h>

#include <vector>

#include "cli/app/artifact_files.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/composition/composition_report.hpp"

namespace tesmar::cli::composition {
namespace {

namespace fs = std::filesystem;

app::AppCommandError analysis_error(const CompositionAnalysisError& error) {
  return app::AppCommandError{app::AppCommandError::CompositionAnalysis{analysis::message(error)}};
}

std::string failure_texts(const std::vector<VerificationFailure>& failures) {
  std::string out;
  for (const auto& f : failures) {
    if (!out.empty()) out += "; ";
    out += analysis::message(f);
  }
  return out;
}

std::string_view verdict_word(analysis::CheckStatus status) {
  switch (status) {
    case analysis::CheckStatus::Passed:
      return "passed";
    case analysis::CheckStatus::Warning:
      return "passed with warnings";
    case analysis::CheckStatus::Failed:
      break;
  }
  return "failed";
}

fs::path resolve(const fs::path& app_dir, const fs::path& path) { return path.is_absolute() ? path : app_dir / path; }

}  // namespace

fs::path composition_report_path(const fs::path& app_dir, std::string_view evaluator_digest) {
  return app_dir / "generated/verification" / composition_report_filename(evaluator_digest);
}

std::expected<CompositionCheckReport, app::AppCommandError> execute_composition_check_command(
    const fs::path& start, const std::optional<fs::path>& report) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(start, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const fs::path app_dir = snapshot->manifest.app_dir();
  auto current = generate_composition_report(*snapshot);
  if (!current) return std::unexpected(analysis_error(current.error()));

  CompositionCheckReport out;
  out.status = current->summary.status;
  out.failure_count = current->summary.failure_count;
  out.warning_count = current->summary.warning_count;
  out.report_digest = current->report_digest;

  // A named report is always read; the default one only when its file is there.
  std::optional<fs::path> stored_path;
  if (report) {
    stored_path = resolve(app_dir, *report);
  } else {
    fs::path fallback = composition_report_path(app_dir, current->evaluator_digest);
    struct stat st {};
    if (::stat(fallback.c_str(), &st) == 0) stored_path = std::move(fallback);
  }
  std::string note;
  bool stored_holds = true;
  if (stored_path) {
    auto stored = analysis::load_composition_analysis_report(*stored_path);
    if (!stored) return std::unexpected(analysis_error(stored.error()));
    auto failures = analysis::verify_composition_report_against(*stored, *current);
    if (!failures) return std::unexpected(analysis_error(failures.error()));
    out.report_path = app::render_relative_path(app_dir, *stored_path);
    out.stored_report_digest = stored->report_digest;
    stored_holds = failures->empty();
    out.report_verification = stored_holds ? ReportVerification::Matched : ReportVerification::Failed;
    note = stored_holds ? " Report: " + *out.report_path + " matches current inputs (" + stored->report_digest + ")."
                        : " Report: " + *out.report_path + " failed verification (" + stored->report_digest +
                              "): " + failure_texts(*failures) + ".";
  }
  out.passed = out.status != analysis::CheckStatus::Failed && stored_holds;
  out.message = "Composition analysis " + std::string(verdict_word(out.status)) + ": " +
                std::to_string(out.failure_count) + " failure(s), " + std::to_string(out.warning_count) +
                " warning(s). Digest: " + out.report_digest + "." + note;
  return out;
}

std::expected<CompositionReportVerification, app::AppCommandError> execute_verify_composition_report_command(
    const fs::path& start, const fs::path& report) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(start, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const fs::path app_dir = snapshot->manifest.app_dir();
  const fs::path path = resolve(app_dir, report);
  const std::string shown = app::render_relative_path(app_dir, path);
  auto stored = analysis::load_composition_analysis_report(path);
  if (!stored) return std::unexpected(analysis_error(stored.error()));
  auto current = generate_composition_report(*snapshot);
  if (!current) return std::unexpected(analysis_error(current.error()));
  auto failures = analysis::verify_composition_report_against(*stored, *current);
  if (!failures) return std::unexpected(analysis_error(failures.error()));

  CompositionReportVerification out;
  out.status = current->summary.status;
  out.failure_count = current->summary.failure_count;
  out.warning_count = current->summary.warning_count;
  out.report_digest = current->report_digest;
  out.verified = failures->empty();
  out.message = out.verified
                    ? "Verified composition-analysis report " + shown +
                          " against the current app: " + std::to_string(out.failure_count) + " failure(s), " +
                          std::to_string(out.warning_count) + " warning(s). Digest: " + out.report_digest
                    : "Composition-analysis report " + shown + " failed verification: " + failure_texts(*failures) +
                          ". Current digest: " + out.report_digest;
  return out;
}

}  // namespace tesmar::cli::composition
