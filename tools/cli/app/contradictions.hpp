// Contradiction listing, preview and resolution. A contradiction is a value the rules both
// assert and retract; the system never resolves one itself. An operator lists the open ones of a
// lineage, previews a decision and commits it, which appends one "manual.contradiction_resolution"
// observation: ordinary input, whose meaning the app's own mappers and rules decide at the next
// replay. The commands offer themselves to a running dev session first and otherwise work on the
// lineage "default"; the session calls the snapshot operations itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/receipts.hpp"
#include "cli/app/snapshot.hpp"
#include "core/json/json.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/inspection/reconcile.hpp"

namespace tesmar::cli::app {

inline constexpr std::string_view kContradictionResolutionKind = "manual.contradiction_resolution";
inline constexpr std::string_view kManualAppendSource = "manual.append_observation";

// "accept_assertion", "accept_retraction" or "defer"; nothing for any other text.
std::optional<std::string> contradiction_decision_label(std::string_view decision);

// The open contradictions of the lineage after a replay from its latest checkpoint.
std::expected<std::vector<shell::evaluator::MaterializedContradiction>, AppCommandError> list_contradictions(
    const AppSnapshot& snapshot, const std::string& lineage_id);
// The observation a commit would append, built from a fresh replay and two clock readings.
std::expected<shell::inspection::ContradictionResolutionPreview, AppCommandError> preview_contradiction_resolution(
    const AppSnapshot& snapshot, const std::string& lineage_id, const std::string& contradiction_id,
    const std::string& decision, const std::optional<std::string>& note);
// The preview's observation appended alone to the lineage; no replay follows.
std::expected<shell::inspection::ContradictionResolutionCommit, AppCommandError> commit_contradiction_resolution(
    const AppSnapshot& snapshot, const std::string& lineage_id, const std::string& contradiction_id,
    const std::string& decision, const std::optional<std::string>& note);

// The contradiction as the JSON a command response carries.
core::json::Value contradiction_json(const shell::evaluator::MaterializedContradiction& contradiction);

std::expected<CommandExecution, AppCommandError> execute_list_contradictions_command(
    const std::filesystem::path& start);
std::expected<CommandExecution, AppCommandError> execute_preview_contradiction_resolution_command(
    const std::filesystem::path& start, const std::string& contradiction_id, const std::string& decision,
    const std::optional<std::string>& note);
std::expected<CommandExecution, AppCommandError> execute_commit_contradiction_resolution_command(
    const std::filesystem::path& start, const std::string& contradiction_id, const std::string& decision,
    const std::optional<std::string>& note);

}  // namespace tesmar::cli::app
