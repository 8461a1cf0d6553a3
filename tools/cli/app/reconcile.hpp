// Manual reconciliation of effect attempts: the attempts that stopped in `reconcile_required`
// (the effect runtime may not retry them on its own) wait for an operator. `reconcile inspect`
// lists them; `reconcile resolve` records a decision (succeeded, failed, retry) as one
// "manual.effect_reconciliation" observation on the request's lineage and moves the attempt and
// its request to their resolved states in the same store transaction (a retry also schedules
// the next attempt). Both offer themselves to a running dev session first; the session calls
// `commit_reconcile_resolution` itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/app/receipts.hpp"
#include "shell/inspection/reconcile.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::cli::app {

inline constexpr std::string_view kEffectReconciliationKind = "manual.effect_reconciliation";

// `app_dir` is the app directory itself, not a start path. Writes nothing on any failure.
std::expected<shell::inspection::ReconcileResolutionCommit, AppCommandError> commit_reconcile_resolution(
    const std::filesystem::path& app_dir, const std::string& attempt_id,
    shell::ledger::EffectReconcileResolution resolution);

std::expected<CommandExecution, AppCommandError> execute_inspect_reconcile_command(const std::filesystem::path& start);
std::expected<CommandExecution, AppCommandError> execute_resolve_reconcile_command(
    const std::filesystem::path& start, const std::string& attempt_id,
    shell::ledger::EffectReconcileResolution resolution);

}  // namespace tesmar::cli::app
