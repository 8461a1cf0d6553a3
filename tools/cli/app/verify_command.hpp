// The `verify` command and the snapshot's entry into the verification engine, which the exports,
// the fixture commands, the benchmark report and the dev session use too, and the text of a
// verification result.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/analysis/rule_shape.hpp"
#include "cli/app/app_command_error.hpp"
#include "cli/app/receipts.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/verify/run.hpp"

namespace tesmar::cli::app {

// The report: verdict line, checks, expectation differences, determinism, candidate-authority
// lint, rule shapes and monotonicity, one line each, joined by line feeds.
std::string format_verify_message(const rule_shape::ProgramShapeReport& shapes, const verify::VerificationRun& run);

// What the verify command answers, locally or in a running dev session: the report, then a
// blank line and one warning line per hosted chat liveness finding (none without findings),
// then the shared runtime the evaluator runs on.
std::string verify_command_message(const AppSnapshot& snapshot, const verify::VerificationRun& run);

// Offers itself to a running dev session first; otherwise loads the app and verifies it here.
// A failed verification is an answer with `ok` false, not an error.
std::expected<CommandExecution, AppCommandError> execute_verify_command_with_options(
    const std::filesystem::path& start, const std::optional<std::string>& fixture,
    const std::optional<std::string>& composition_report);

}  // namespace tesmar::cli::app
