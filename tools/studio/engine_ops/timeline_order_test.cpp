#include "studio/engine_ops/timeline_order.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::engine_ops {
namespace {

StudioTimelineSortKey key(std::uint64_t head, std::optional<std::string> group = std::nullopt, std::uint8_t phase = 0,
                          std::uint64_t ordinal = 0, std::string id = "x") {
  return {std::move(id), std::move(group), head, ordinal, phase};
}

TEST(TimelineSortKey, ComparesFieldByField) {
  struct Case {
    StudioTimelineSortKey first;
    StudioTimelineSortKey second;
    std::string_view why;
  };
  const Case cases[] = {
      {key(9), key(7), "larger head first"},
      {key(1), key(0), "an event without an order key (head 0) last"},
      {key(5, "group:a"), key(5), "grouped before ungrouped"},
      {key(5, "group:b"), key(5, "group:a"), "greater group first"},
      {key(5, "group:ab"), key(5, "group:a"), "a group before its proper prefix"},
      {key(5, "group:z"), key(5, "embedded:z"), "every group: before every embedded:"},
      {key(5, "g", 2, 9), key(5, "g", 7, 0), "lower phase first, whatever the ordinals"},
      {key(5, "g", 2, 0), key(5, "g", 2, 1), "lower ordinal first"},
      {key(5, "g", 2, 0, "a"), key(5, "g", 2, 0, "b"), "ids ascending"},
      {key(5, "g", 2, 0, "a"), key(5, "g", 2, 0, "ab"), "a proper prefix id first"},
      {key(5, std::nullopt, 0, 0, "\x7f"), key(5, std::nullopt, 0, 0, "\x80"), "ids as unsigned bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(studio_timeline_sort_key_cmp(c.first, c.second), std::strong_ordering::less) << c.why;
    EXPECT_EQ(studio_timeline_sort_key_cmp(c.second, c.first), std::strong_ordering::greater) << c.why;
  }
  EXPECT_EQ(studio_timeline_sort_key_cmp(key(3, "g", 1, 2, "i"), key(3, "g", 1, 2, "i")), std::strong_ordering::equal);
}

TEST(TimelineSortKey, OrderingIsStable) {
  std::vector<OrderedStudioTimelineItem<std::string>> items{
      {"five", key(5)}, {"nine", key(9)}, {"seven-a", key(7)}, {"seven-b", key(7)}, {"seven-c", key(7)}};
  EXPECT_EQ(ordered_studio_timeline_items(std::move(items)),
            (std::vector<std::string>{"nine", "seven-a", "seven-b", "seven-c", "five"}));
  EXPECT_TRUE(ordered_studio_timeline_items(std::vector<OrderedStudioTimelineItem<int>>{}).empty());
}

}  // namespace
}  // namespace tesmar::studio::engine_ops
