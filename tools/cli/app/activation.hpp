// Activation and fork commands: show and promote a lineage's committed activation (the
// evaluator and package digests under which its effects may run), check that a selected
// activation still matches the loaded app, and fork the active lineage at its head.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/receipts.hpp"
#include "cli/app/snapshot.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::app {

struct ActivationPromoteCommand {
  std::string lineage = "default";
  std::optional<std::string> reason;
  bool select_for_live = false;
};

struct ActivationReceipt {
  std::string lineage_id;
  std::optional<std::string> evaluator_digest;
  std::optional<std::string> package_digest;
  bool selected_for_live = false;
  std::optional<std::string> promoted_at;
  std::optional<std::string> reason;
  std::vector<CommandWarning> warnings;
  void write_json(core::json::Writer& w) const;
};

struct WorldviewReceipt {
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t committed_head = 0;
  void write_json(core::json::Writer& w) const;
};

std::expected<ActivationReceipt, AppCommandError> execute_activation_show_command(const std::filesystem::path& start,
                                                                                  const std::string& lineage);
std::expected<ActivationReceipt, AppCommandError> execute_activation_promote_command(
    const std::filesystem::path& start, const ActivationPromoteCommand& command);

std::expected<void, AppCommandError> assert_selected_activation_field(const std::string& field,
                                                                      const std::string& referenced,
                                                                      const std::string& current);
std::expected<void, AppCommandError> assert_selected_activation_matches_snapshot(
    const shell::store::CommittedActivationRecord& record, const AppSnapshot& snapshot);

// Forks the given parent (else the lineage selected for live, else "default") at the given
// head (else the parent's current head).
std::expected<LineageForkSummary, AppCommandError> fork_active_lineage(const std::filesystem::path& app_dir,
                                                                       const std::optional<std::string>& parent,
                                                                       std::optional<std::uint64_t> head);
std::expected<CommandExecution, AppCommandError> execute_fork_lineage_command(const std::filesystem::path& start);

}  // namespace tesmar::cli::app
