// The causal order of an agent-session timeline: a linear extension of a graph whose edges say
// "comes after" (a fact after what it was derived from, by the checkpoint's provenance edges and
// their clause witnesses; the later steps of a conversation or proposal after the earlier ones,
// by an observable causal tier; an effect after its intent; receipt rows after the attempt that
// produced them), with a fixed comparator (trusted time, head, group, tier, relation, value, id)
// choosing among the items free to go next. Items on a cycle come last. Display ranks run 1..n.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/sessions/timeline_records.hpp"
#include "cli/studio_timeline_ordering/studio_timeline_ordering.hpp"
#include "shell/evaluator/state.hpp"

namespace tesmar::cli::sessions {

using TimelineWorkItem = studio_timeline_ordering::OrderedStudioTimelineItem<AgentSessionTimelineItem>;

TimelineWorkItem agent_session_timeline_work_item(AgentSessionTimelineItem item);
// The compact JSON of the value; empty for none.
std::string timeline_value_sort_key(const std::optional<core::json::Value>& value);
std::uint8_t agent_session_timeline_observable_causal_tier(const TimelineWorkItem& item);
// Negative, zero or positive as item a orders before, with or after item b.
int agent_session_timeline_ready_cmp(std::size_t a, std::size_t b, const std::vector<TimelineWorkItem>& items);

std::vector<AgentSessionTimelineItem> ordered_agent_session_timeline_items(
    std::vector<TimelineWorkItem> items, const shell::evaluator::EvaluatorCheckpointState* state);

}  // namespace tesmar::cli::sessions
