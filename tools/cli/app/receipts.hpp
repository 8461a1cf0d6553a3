// Records shared by the receipts of the command layer: the warning every receipt carries, and
// the answer of the commands that a running dev session may answer in their place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"
#include "shell/inspection/reconcile.hpp"
#include "shell/inspection/summaries.hpp"
#include "shell/replay/replay_records.hpp"

namespace tesmar::cli::app {

struct CommandWarning {
  CommandErrorCode code = CommandErrorCode::AuthorityShadowMode;
  std::string message;
  std::optional<std::string> category;
  std::map<std::string, std::string> context;

  // {"code","message"[,"category"][,"context"]}: the two optional keys only when present.
  void write_json(core::json::Writer& w) const;
};

struct LineageForkSummary {
  std::string parent_lineage_id;
  std::string lineage_id;
  std::uint64_t fork_head_observation_id = 0;
  void write_json(core::json::Writer& w) const;
};

// What a command that a running dev session may answer gives back: its message, whether it
// succeeded, and the typed result of the command when it has one.
struct CommandExecution {
  std::string message;
  bool ok = false;
  // True when a running dev session produced the answer, false for a local run.
  bool remote = false;
  std::optional<LineageForkSummary> lineage_fork;
  std::optional<shell::replay::ReplaySummary> replay;
  std::optional<shell::inspection::VerifySummary> verify;
  std::vector<shell::inspection::ReconcileAttemptSummary> reconcile_attempts;
  std::vector<core::json::Value> contradictions;
  std::optional<shell::inspection::ReconcileResolutionCommit> reconcile_commit;
  std::optional<shell::inspection::ContradictionResolutionPreview> contradiction_preview;
  std::optional<shell::inspection::ContradictionResolutionCommit> contradiction_commit;
  // Set when a dev session's descriptor was found but no session answered, so the command ran
  // here: the lineage it then worked on, which the session might not have chosen.
  std::optional<std::string> local_fallback_lineage;
};

void write_warnings(core::json::Writer& w, const std::vector<CommandWarning>& warnings);

}  // namespace tesmar::cli::app
