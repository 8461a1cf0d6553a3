// The event log of a hosted worldview, synthesised from one hosted read: the story a local run
// would have written (observations appended, one evaluation, its fact deltas, admitted intents,
// effects, the run's completion), with the hosted records as payloads, narrowed to the reader's
// projection when one is named. The event stream routes window and write it as they do a stored
// lineage's log.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cloud_bridge/hosted_replay.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/serve_error.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::cloud_bridge {

std::expected<std::vector<shell::store::LineageEventRecord>, serve::ServeError> cloud_worldview_lineage_event_records(
    const std::filesystem::path& app_dir, const workbench::StudioWorldviewSelector& selector,
    const HostedWorldviewReplay& hosted, const std::optional<std::string>& projection,
    const std::optional<serve::ProjectionActorContext>& actor, bool include_observations);

// Appends one event, numbered by the counter (which stops at its largest value).
void push_cloud_event_record(std::vector<shell::store::LineageEventRecord>& events, std::uint64_t& counter,
                             const std::string& lineage_id, std::uint64_t observation_head,
                             const std::optional<std::string>& run_id, std::string event_type,
                             core::json::Value payload);

// "hosted-refresh-" and the worldview id with every character but ASCII letters and digits as "-".
std::string hosted_run_id(std::string_view worldview_id);

}  // namespace tesmar::cli::cloud_bridge
