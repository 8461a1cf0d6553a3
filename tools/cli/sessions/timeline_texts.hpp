// The short texts of agent-session timeline items (titles, details, statuses, event types and
// kinds) derived from relation names, observation kinds and values, and the decision outcome a
// relation name states. Deterministic, stateless and infallible; the chat events use the
// relation event kind and the decision outcome too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "shell/manifest/agent_interface.hpp"

namespace tesmar::cli::sessions {

enum class DecisionOutcome { Accepted, Refuted, Approved, Rejected, RequiresReview };
std::string_view decision_outcome_text(DecisionOutcome outcome);  // "accepted", ...

// "decision.{outcome}[.…]" states an outcome; any other name none.
std::optional<DecisionOutcome> canonical_decision_outcome(std::string_view relation);
// The chat event type of a decision relation, or none.
std::optional<std::string> agent_session_decision_event_type(std::string_view relation);

std::string agent_session_timeline_fact_status(std::string_view event_type, std::string_view relation);
std::string agent_session_timeline_fact_event_type(const shell::manifest::TesmarAgentInterfaceConfig& interface,
                                                   std::string_view relation);
std::string agent_session_timeline_relation_event_kind(std::string_view relation);
std::string agent_session_timeline_relation_title(std::string_view relation);
std::string agent_session_timeline_relation_value_detail(std::string_view relation, const core::json::Value& value);
std::string agent_session_timeline_observation_title(std::string_view kind);
std::string agent_session_timeline_observation_detail(std::string_view kind, std::string_view source,
                                                      const core::json::Value& payload);
// A string itself, a scalar's JSON text, a container's compact JSON.
std::string compact_timeline_json(const core::json::Value& value);
// At most `limit` characters, the cut marked by "...".
std::string compact_timeline_text(std::string_view text, std::size_t limit);

}  // namespace tesmar::cli::sessions
