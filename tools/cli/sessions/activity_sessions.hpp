// Activity sessions: the agent session a fact, intent, effect request or attempt report belongs
// to, read from its relation value by the field names "session_id", "chat_session_id" and
// "session", and the list of the sessions that left records in one worldview, with their record
// counts and latest heads, newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_context.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::cli::sessions {

// The trimmed `session_id` parameter, or nothing.
std::optional<std::string> activity_session_filter(const http::QueryParams& query);
std::optional<std::size_t> activity_session_field_ordinal(const std::vector<std::string>& fields);
std::optional<std::string> relation_value_activity_session_id(const serve::RelationIndex& index,
                                                              const std::string& relation,
                                                              const core::canonical::CanonicalValue& value);
std::optional<std::string> json_relation_value_activity_session_id(const serve::RelationIndex& index,
                                                                   const std::string& relation,
                                                                   const core::json::Value& value);
bool attempt_report_matches_activity_session(const serve::RelationIndex& index, const core::json::Value& report,
                                             const std::string& session_id);

// The session objects {count, latest_sequence, session_id} of a local lineage's records.
std::vector<core::json::Value> activity_sessions_from_records(
    const serve::RelationIndex& index, const std::vector<shell::ledger::FactPlaneEntryRecord>& facts,
    const std::vector<shell::ledger::IntentPlaneEntryRecord>& intents,
    const std::vector<shell::ledger::EffectRequestRecord>& requests, const std::vector<core::json::Value>& reports);

// GET /v1/activity/sessions and /v1/worldviews/{worldview_id}/activity/sessions.
serve::HandlerResult handle_studio_activity_sessions(serve::RequestContext& ctx,
                                                     const std::optional<std::string>& worldview_id);

}  // namespace tesmar::cli::sessions
