// The ordered, filterable timeline of one agent-interface session: every item the session's
// lineage holds for it (user messages, session observations, committed facts, checkpoint atom
// rows, rejected attempts, intents, intent lifecycle effects, effects), visible to the actor,
// in causal order with activity presentations, contracts and filter summaries.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "cli/serve/request_context.hpp"
#include "cli/sessions/timeline_records.hpp"

namespace tesmar::cli::sessions {

serve::HandlerResult handle_agent_session_timeline(serve::RequestContext& ctx, const std::string& agent_id,
                                                   const std::string& interface_id, const std::string& raw_session);

// The unfiltered receipt of a session's local lineage under one evaluator digest.
std::expected<AgentSessionTimelineReceipt, ServeError> build_agent_session_timeline(
    const std::filesystem::path& app_dir, const std::string& agent_id, const std::string& interface_id,
    const std::string& session_id, const std::string& evaluator_digest, const ProjectionActorContext& actor);

}  // namespace tesmar::cli::sessions
