// The fact-plane and intent-plane records of a hosted worldview, made from its refresh and its
// replay so that every read route treats hosted and local data alike: one record per fact and
// intent of the replay's state, each timed by the latest hosted observation that supports it.
// Also the filter that keeps the hosted observations of the requesting actor's session. Pure:
// nothing is read from disk or written.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cloud_bridge/cloud_commands.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/serve_error.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/replay/replay_records.hpp"

namespace tesmar::cli::cloud_bridge {

// Key to (timestamp, hosted sequence number); keys compared as bytes.
using HostedTimestampIndex = std::map<std::string, std::pair<std::string, std::uint64_t>, std::less<>>;

inline constexpr std::string_view kHostedReplayTime = "hosted-replay";

// Each observation with a time, under its ref, its sequence number and "cloud:<lineage>#<n>".
HostedTimestampIndex hosted_observation_timestamp_index(const std::string& lineage_id,
                                                        const std::vector<core::canonical::Observation>& observations);
// A key keeps the entry of the greatest sequence number (a later equal one replaces it).
void insert_hosted_observation_timestamp(HostedTimestampIndex& index, std::string_view key, std::uint64_t sequence,
                                         const std::string& timestamp);
// The time of the latest indexed ref, else the fallback, else "hosted-replay".
std::string hosted_record_timestamp(const HostedTimestampIndex& index, const std::optional<std::string>& fallback,
                                    const std::vector<std::string>& observation_refs);

using FactRecords = std::vector<shell::ledger::FactPlaneEntryRecord>;
using IntentRecords = std::vector<shell::ledger::IntentPlaneEntryRecord>;

std::expected<FactRecords, serve::ServeError> cloud_fact_records_with_timestamps(
    const workbench::StudioWorldviewSelector& selector, const shell::replay::EvaluatorReplayResult& replay,
    const HostedTimestampIndex& index, const std::optional<std::string>& fallback);
std::expected<FactRecords, serve::ServeError> cloud_fact_records_for_refresh(
    const workbench::StudioWorldviewSelector& selector, const shell::replay::EvaluatorReplayResult& replay,
    const HostedWorldviewReceipt& receipt);
// Every `recorded_at` "hosted-replay".
std::expected<FactRecords, serve::ServeError> cloud_fact_records(const workbench::StudioWorldviewSelector& selector,
                                                                 const shell::replay::EvaluatorReplayResult& replay);

std::expected<IntentRecords, serve::ServeError> cloud_intent_records_with_timestamps(
    const workbench::StudioWorldviewSelector& selector, const shell::replay::EvaluatorReplayResult& replay,
    const HostedTimestampIndex& index, const std::optional<std::string>& fallback);
std::expected<IntentRecords, serve::ServeError> cloud_intent_records_for_refresh(
    const workbench::StudioWorldviewSelector& selector, const shell::replay::EvaluatorReplayResult& replay,
    const HostedWorldviewReceipt& receipt);

// With a session id that is not blank: the observations whose payload names no other session.
std::vector<core::canonical::Observation> hosted_execution_observations_for_actor(
    const std::vector<core::canonical::Observation>& observations, const serve::ProjectionActorContext& actor);

}  // namespace tesmar::cli::cloud_bridge
