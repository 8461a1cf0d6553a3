// The ordering vocabulary of agent-session timelines that the server and the Studio share: the
// phase code of an event (boundary, assistant message, decision, proposal-derived fact, proposal,
// effect, intent, appended message, other), the semantic group that ties the steps of one
// conversation or proposal together, the relation tests behind them, and the record that carries
// an item with its sort data. Pure functions over texts and JSON values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tesmar::cli::studio_timeline_ordering {

// 0 boundary or invariant, 1 assistant message, 2 decision, 3 proposal-derived fact, 4 proposal,
// 5 effect, 6 intent, 7 appended message, 8 anything else.
std::uint8_t studio_timeline_phase(std::string_view event_type, const std::optional<std::string>& relation);
// Starts with "decision." or contains ".decision.".
bool studio_timeline_is_decision_relation(std::string_view relation);
// Contains ".policy.offer_" or ".policy.deal_".
bool studio_timeline_is_proposal_derived_fact_relation(std::string_view relation);
// A boolean's, number's or string's text; nothing for null, arrays and objects.
std::optional<std::string> timeline_scalar_string(const core::json::Value& value);
// "{key}:{text}" naming the conversation or proposal the value belongs to, or nothing.
std::optional<std::string> studio_timeline_semantic_group(const std::optional<std::string>& relation,
                                                          const core::json::Value* value);

// The data an item's ordering reads: the server's causal order and the Studio's own timeline
// order both sort by these fields (each with its own rule).
struct StudioTimelineSortKey {
  std::string id;  // the item's stable identity; the last tie-break
  std::optional<std::string> semantic_group;
  std::uint64_t head = 0;  // larger is later
  std::uint64_t ordinal = 0;
  std::uint8_t phase = 0;
  friend bool operator==(const StudioTimelineSortKey&, const StudioTimelineSortKey&) = default;
};

// An item with its sort data.
template <class Item>
struct OrderedStudioTimelineItem {
  Item item;
  StudioTimelineSortKey key;
};

}  // namespace tesmar::cli::studio_timeline_ordering
