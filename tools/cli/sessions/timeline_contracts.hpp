// What travels with a timeline's items: the activity presentation of every item (kind, state,
// attention group, subject, source label, timestamp and latest-first rank), the order and filter
// contracts with the constant texts a client offers, the per-filter counts, and the narrowing of
// a built receipt by the request's filters.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/sessions/timeline_records.hpp"

namespace tesmar::cli::sessions {

// Sets every item's `activity`; the items are already in timeline order.
void attach_agent_session_activity_presentation(std::vector<AgentSessionTimelineItem>& items);
// The first two non-blank strings of the value (an atom-row proposal or candidate drops its atom
// id first), or nothing.
std::optional<std::vector<std::string>> agent_session_activity_resolution_key(const AgentSessionTimelineItem& item);

// "local" or "hosted" wording of the second order key.
AgentSessionTimelineOrderContract agent_session_timeline_order_contract(bool hosted);
std::vector<AgentSessionTimelineFilterOption> agent_session_timeline_filter_options();
AgentSessionTimelineFilterContract agent_session_timeline_filter_contract();
std::vector<AgentSessionTimelineFilterSummary> agent_session_timeline_filter_summaries(
    const std::vector<AgentSessionTimelineItem>& items);
std::vector<AgentSessionActivityKindOption> agent_session_activity_kind_options();
AgentSessionActivityFilterContract agent_session_activity_filter_contract();
AgentSessionActivityFilterSummaries agent_session_activity_filter_summaries(
    const std::vector<AgentSessionTimelineItem>& items, const std::optional<std::string>& attention);
AgentSessionActivityOrderContract agent_session_activity_order_contract(
    const std::vector<AgentSessionTimelineItem>& items);

// Narrows the items by the `filter`/`event_kind`, attention and activity-kind parameters and
// recomputes the activity summaries and order.
AgentSessionTimelineReceipt filter_agent_session_timeline_receipt(AgentSessionTimelineReceipt receipt,
                                                                  const http::QueryParams& query);

}  // namespace tesmar::cli::sessions
