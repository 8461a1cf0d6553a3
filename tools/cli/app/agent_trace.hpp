// Agent trace: for every declared sensor and proposer, what became of each fact it relayed into
// the evaluator (relations under "candidate." and "proposal."): the accepted facts it led to,
// the intents that followed, the observations it came from and the actor kinds that sent them,
// classified into one status. Runs over a stored lineage (replayed first, as every replay does)
// or over a fixture replayed in memory; never forwarded to a running session. Called by
// `agent trace`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/evaluator/state.hpp"

namespace tesmar::cli::app {

struct AgentTraceCommand {
  std::string lineage = "default";
  std::optional<std::filesystem::path> fixture;
  std::optional<std::string> agent;
  std::optional<std::string> projection;
  std::optional<std::string> sensor;
  std::optional<std::string> proposer;
  std::optional<std::string> actor_kind;
  std::optional<std::string> relay_namespace;
};

struct AgentTraceDerivedFact {
  std::string fact_id;
  std::string relation;
  core::canonical::CanonicalValue value;
  void write_json(core::json::Writer& w) const;
};

// Kind, source and timestamp are present exactly when the ref is among the traced observations.
struct AgentTraceObservation {
  std::string observation_ref;
  std::optional<std::string> observation_kind;
  std::optional<std::string> source;
  std::optional<std::string> timestamp;
  void write_json(core::json::Writer& w) const;
};

struct AgentTraceEntry {
  std::string agent_id;
  std::string tool_id;
  std::string tool_type;  // "sensor" or "proposer"
  std::optional<std::string> reads_projection;
  std::string relay_relation;
  std::string relay_fact_id;
  core::canonical::CanonicalValue relay_value;
  std::string status;
  std::vector<std::string> writes;
  std::vector<std::string> contributes_to;
  std::vector<AgentTraceDerivedFact> accepted;
  std::vector<AgentTraceDerivedFact> intents;
  std::vector<AgentTraceObservation> source_observations;
  std::vector<std::string> actor_kinds;
  void write_json(core::json::Writer& w) const;
};

struct AgentTraceSummary {
  std::uint64_t entry_count = 0;
  std::uint64_t accepted_count = 0;
  std::uint64_t rejected_or_pending_count = 0;
  std::uint64_t admitted_count = 0;
  std::uint64_t ratified_no_intent_count = 0;
  std::uint64_t unratified_count = 0;
  void write_json(core::json::Writer& w) const;
};

struct AgentTraceReport {
  std::string app_id;
  std::string app_version;
  std::string evaluator_digest;
  std::string package_digest;
  std::string lineage_id;
  std::optional<std::string> fixture;  // left out when no fixture was traced
  AgentTraceCommand filters;
  AgentTraceSummary summary;
  std::vector<AgentTraceEntry> entries;
  void write_json(core::json::Writer& w) const;
};

using ProvenanceEdgesByTarget =
    std::map<std::string, std::vector<const shell::evaluator::ProvenanceEdge*>, std::less<>>;

// Depth-first over edges of kind "fact", "assertion" and "retraction"; an edge whose source is
// the goal ends the walk whatever its kind. Each id is walked once.
bool has_provenance_path(const std::string& start, const std::string& goal, const ProvenanceEdgesByTarget& edges);

// The entries of every kept tool, sorted by agent, tool type, tool, relation and fact id.
std::vector<AgentTraceEntry> build_agent_trace_entries(
    const AppSnapshot& snapshot, const AgentTraceCommand& command,
    const shell::evaluator::EvaluatorCheckpointState& state,
    const std::map<std::string, core::canonical::Observation, std::less<>>& observations);

std::expected<AgentTraceReport, AppCommandError> execute_agent_trace_command(const std::filesystem::path& start,
                                                                             const AgentTraceCommand& command);

}  // namespace tesmar::cli::app
