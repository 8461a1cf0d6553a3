// The ten shell commands a running session accepts over its inspection API, and the one answer
// record they share. The command layer builds a command and offers it to a running session; when
// none answers it does the same work locally and builds the same answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/inspection/reconcile.hpp"
#include "shell/inspection/summaries.hpp"
#include "shell/provenance/neighborhood.hpp"

namespace tesmar::shell::inspection {

namespace shell_command {
struct Replay {
  std::string fixture;
  friend bool operator==(const Replay&, const Replay&) = default;
};
struct Verify {
  std::optional<std::string> fixture;             // written as null when absent
  std::optional<std::string> composition_report;  // left out when absent
  friend bool operator==(const Verify&, const Verify&) = default;
};
struct LoadStudioSnapshot {
  friend bool operator==(const LoadStudioSnapshot&, const LoadStudioSnapshot&) = default;
};
struct ExtractProvenanceNeighborhood {
  provenance::ProvenanceNeighborhoodSeed seed;
  std::uint32_t radius = 0;
  friend bool operator==(const ExtractProvenanceNeighborhood&, const ExtractProvenanceNeighborhood&) = default;
};
struct ForkLineage {
  friend bool operator==(const ForkLineage&, const ForkLineage&) = default;
};
struct ListReconcileAttempts {
  friend bool operator==(const ListReconcileAttempts&, const ListReconcileAttempts&) = default;
};
struct CommitReconcileResolution {
  std::string attempt_id;  // request id, "#", attempt number
  std::string resolution;  // "succeeded", "failed" or "retry"
  friend bool operator==(const CommitReconcileResolution&, const CommitReconcileResolution&) = default;
};
struct ListContradictions {
  friend bool operator==(const ListContradictions&, const ListContradictions&) = default;
};
struct PreviewContradictionResolution {
  std::string contradiction_id;
  std::string decision;  // "accept_assertion", "accept_retraction" or "defer"
  std::optional<std::string> note;
  friend bool operator==(const PreviewContradictionResolution&, const PreviewContradictionResolution&) = default;
};
struct CommitContradictionResolution {
  std::string contradiction_id;
  std::string decision;
  std::optional<std::string> note;
  friend bool operator==(const CommitContradictionResolution&, const CommitContradictionResolution&) = default;
};
}  // namespace shell_command

// Tagged by "kind" on the wire: "replay", "verify", "load_studio_snapshot", ...
using ShellCommand = std::variant<shell_command::Replay, shell_command::Verify, shell_command::LoadStudioSnapshot,
                                  shell_command::ExtractProvenanceNeighborhood, shell_command::ForkLineage,
                                  shell_command::ListReconcileAttempts, shell_command::CommitReconcileResolution,
                                  shell_command::ListContradictions, shell_command::PreviewContradictionResolution,
                                  shell_command::CommitContradictionResolution>;

std::string_view shell_command_kind(const ShellCommand& command);
// "kind" first, then the variant's fields in their order.
void write_json(core::json::Writer& w, const ShellCommand& command);
std::string shell_command_to_json(const ShellCommand& command);
[[nodiscard]] std::expected<ShellCommand, core::json::Error> shell_command_from_json_value(const core::json::Value& v);
[[nodiscard]] std::expected<ShellCommand, core::json::Error> shell_command_from_json(std::string_view text);

// The answer to every command. When the work completes exactly one result part is filled; when
// it fails none is, `ok` is false and `message` holds the error text.
struct CommandResponse {
  bool ok = false;
  std::string message;
  std::vector<ReconcileAttemptSummary> reconcile_attempts;    // left out when empty
  std::vector<core::json::Value> contradictions;              // left out when empty
  std::optional<ReplaySummary> replay;                        // null when absent
  std::optional<VerifySummary> verify;                        // null when absent
  std::optional<core::json::Value> studio_snapshot;           // left out when absent
  std::optional<core::json::Value> provenance_neighborhood;   // left out when absent
  std::optional<LineageForkSummary> lineage_fork;             // left out when absent
  std::optional<ReconcileResolutionCommit> reconcile_commit;  // left out when absent
  std::optional<ContradictionResolutionPreview> contradiction_preview;
  std::optional<ContradictionResolutionCommit> contradiction_commit;
  friend bool operator==(const CommandResponse&, const CommandResponse&) = default;

  // A failed command: `ok` false, the error text, nothing else.
  static CommandResponse failure(std::string message);

  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const CommandResponse& r);
[[nodiscard]] std::expected<CommandResponse, core::json::Error> command_response_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<CommandResponse, core::json::Error> command_response_from_json(std::string_view text);

}  // namespace tesmar::shell::inspection
