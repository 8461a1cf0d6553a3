// The composition check commands: `composition check` summarises the app's current
// cross-namespace composition analysis and, when a stored report exists (the default report of
// the current evaluator digest, or the one named), checks it against the current app;
// `composition verify-report` checks one named report. Both recompute the analysis in memory and
// write nothing; a negative verdict is carried in the receipt, not returned as an error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/analysis/coverage.hpp"
#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::composition {

enum class ReportVerification { NotVerified, Matched, Failed };

struct CompositionCheckReport {
  std::string message;
  bool passed = false;
  analysis::CheckStatus status = analysis::CheckStatus::Passed;
  std::uint64_t failure_count = 0;
  std::uint64_t warning_count = 0;
  std::string report_digest;
  std::optional<std::string> report_path;           // app-relative, when a stored report was used
  std::optional<std::string> stored_report_digest;  // when a stored report was used
  ReportVerification report_verification = ReportVerification::NotVerified;
};

struct CompositionReportVerification {
  std::string message;
  bool verified = false;
  analysis::CheckStatus status = analysis::CheckStatus::Passed;
  std::uint64_t failure_count = 0;
  std::uint64_t warning_count = 0;
  std::string report_digest;
};

// "generated/verification/<report file of the evaluator digest>" under the app directory.
std::filesystem::path composition_report_path(const std::filesystem::path& app_dir, std::string_view evaluator_digest);

std::expected<CompositionCheckReport, app::AppCommandError> execute_composition_check_command(
    const std::filesystem::path& start, const std::optional<std::filesystem::path>& report);
std::expected<CompositionReportVerification, app::AppCommandError> execute_verify_composition_report_command(
    const std::filesystem::path& start, const std::filesystem::path& report);

}  // namespace tesmar::cli::composition
