// The order of the Studio's causal timeline of a session: each event carries a sort key (its
// head, semantic group, phase, ordinal and id) and the timeline is sorted stably by
// `studio_timeline_sort_key_cmp`: newest head first; within a head grouped items before
// ungrouped ones and groups in descending byte order (a group before every proper prefix of
// it); then phase, ordinal and id ascending (bytes, no locale). Keys equal in all five fields
// keep their input order. Pure; the engine orders its own agent-session timelines otherwise.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/studio_timeline_ordering/studio_timeline_ordering.hpp"

namespace tesmar::studio::engine_ops {

// The sort data and the item record are the engine's own (its timelines carry the same fields);
// only the Studio's rule over them lives here.
using cli::studio_timeline_ordering::OrderedStudioTimelineItem;
using cli::studio_timeline_ordering::StudioTimelineSortKey;

// less: `left` sorts first. Allocates nothing.
std::strong_ordering studio_timeline_sort_key_cmp(const StudioTimelineSortKey& left,
                                                  const StudioTimelineSortKey& right);

// The items in timeline order, their keys dropped.
template <class Item>
std::vector<Item> ordered_studio_timeline_items(std::vector<OrderedStudioTimelineItem<Item>> items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return studio_timeline_sort_key_cmp(a.key, b.key) == std::strong_ordering::less;
  });
  std::vector<Item> out;
  out.reserve(items.size());
  for (auto& i : items) out.push_back(std::move(i.item));
  return out;
}

}  // namespace tesmar::studio::engine_ops
