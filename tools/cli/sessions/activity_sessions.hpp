// Activity sessions: the list of the agent sessions that left records in one worldview (the
// session of a record read by the workbench's activity-session ids), with their record counts
// and latest heads, newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/workbench/activity_session_ids.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::cli::sessions {

// The activity-session ids live with the Studio reads of the workbench, which filter by them too.
using workbench::activity_session_field_ordinal;
using workbench::activity_session_filter;
using workbench::attempt_report_matches_activity_session;
using workbench::json_relation_value_activity_session_id;
using workbench::relation_value_activity_session_id;

// The session objects {count, latest_sequence, session_id} of a local lineage's records.
std::vector<core::json::Value> activity_sessions_from_records(
    const serve::RelationIndex& index, const std::vector<shell::ledger::FactPlaneEntryRecord>& facts,
    const std::vector<shell::ledger::IntentPlaneEntryRecord>& intents,
    const std::vector<shell::ledger::EffectRequestRecord>& requests, const std::vector<core::json::Value>& reports);

// GET /v1/activity/sessions and /v1/worldviews/{worldview_id}/activity/sessions.
serve::HandlerResult handle_studio_activity_sessions(serve::RequestContext& ctx,
                                                     const std::optional<std::string>& worldview_id);

}  // namespace tesmar::cli::sessions
