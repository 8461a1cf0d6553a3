// The collectors of an agent-session timeline: each turns one kind of stored record of the
// session's lineage into timeline items (committed facts and checkpoint atom rows, user messages
// and session observations, intents and their lifecycle, effect requests and attempts, rejected
// evaluation attempts) and wraps them for the ordering. A collector fails whole or not at all.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/serve/projection_filters.hpp"
#include "cli/sessions/session_addressing.hpp"
#include "cli/sessions/timeline_ordering.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/records.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::sessions {

// The ids every item's `data` starts with, and the session's base path.
struct TimelineScope {
  std::string agent_id;
  std::string interface_id;
  std::string session_id;
  std::string lineage_id;
  std::string base_path;
};

using WorkItems = std::vector<TimelineWorkItem>;
using CommittedFactEntries = std::map<std::string, shell::ledger::FactPlaneEntryRecord, std::less<>>;

// The entries of both lists that belong to the session, without "remove" rows and access facts,
// each fact once (by fact id and by relation and value), the first list's first.
std::vector<shell::ledger::FactPlaneEntryRecord> agent_session_timeline_trace_committed_facts(
    const serve::RelationIndex& index, const TesmarAgentInterfaceConfig& interface, const std::string& session_id,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& first,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& second);
WorkItems agent_session_timeline_committed_facts(const TimelineScope& scope,
                                                 const TesmarAgentInterfaceConfig& interface,
                                                 std::vector<shell::ledger::FactPlaneEntryRecord> entries,
                                                 const std::optional<std::string>& worldview_id);
std::expected<WorkItems, ServeError> agent_session_timeline_atom_rows(
    const TimelineScope& scope, const TesmarAgentInterfaceConfig& interface,
    const std::vector<shell::evaluator::CheckpointAtomBatch>& batches, const std::optional<std::string>& worldview_id);

std::expected<WorkItems, ServeError> agent_session_timeline_user_messages(const std::filesystem::path& app_dir,
                                                                          const TimelineScope& scope,
                                                                          const TesmarAgentInterfaceConfig& interface,
                                                                          const ProjectionActorContext& actor,
                                                                          std::uint64_t head);
std::expected<WorkItems, ServeError> agent_session_timeline_session_observations(
    const std::filesystem::path& app_dir, const TimelineScope& scope, const TesmarAgentInterfaceConfig& interface,
    const ProjectionActorContext& actor, std::uint64_t head);
WorkItems agent_session_timeline_intents(const TimelineScope& scope,
                                         std::vector<shell::ledger::IntentPlaneEntryRecord> entries);
WorkItems agent_session_timeline_intent_lifecycle_effects(const TimelineScope& scope,
                                                          std::vector<shell::ledger::IntentPlaneEntryRecord> entries,
                                                          const std::set<std::string>& shown_request_ids);

std::expected<WorkItems, ServeError> agent_session_timeline_effects(
    shell::store::ObservationStore& store, const TimelineScope& scope,
    std::vector<shell::ledger::EffectRequestRecord> requests);
// The one-line summary of a model call's failure.
std::string agent_session_timeline_diagnostic_line(const core::json::Value& diagnostic);

std::expected<WorkItems, ServeError> agent_session_timeline_rejected_attempts(
    const std::filesystem::path& app_dir, shell::store::ObservationStore& store, const TimelineScope& scope,
    const std::string& evaluator_digest, const TesmarAgentInterfaceConfig& interface,
    const std::set<std::string>& shown_keys, const CommittedFactEntries& committed);

}  // namespace tesmar::cli::sessions
