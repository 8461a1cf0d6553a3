#include <gtest/gtest.h>

#include "studio/time_display/time_display.hpp"

namespace tesmar::studio::time_display {
namespace {

struct Case {
  std::string_view in;
  std::string_view short_time;
  std::string_view seconds;
  std::string_view full;
  std::optional<std::string_view> canonical;
  std::int64_t key;
};

const Case kCases[] = {
    {"2026-03-04T05:06:07.089Z", "05:06", "05:06:07", "2026-03-04 05:06:07.089", "2026-03-04T05:06:07.089Z",
     1772600767089},
    {"2026-03-04T07:06:07+02:00", "05:06", "05:06:07", "2026-03-04 05:06:07.000", "2026-03-04T05:06:07.000Z",
     1772600767000},
    {"unix:1772600767089", "05:06", "05:06:07", "2026-03-04 05:06:07.089", "2026-03-04T05:06:07.089Z", 1772600767089},
    {"  yesterday ", "yesterday", "yesterday", "yesterday", std::nullopt, 0},
    {"2026-03-04", "2026-03-04", "2026-03-04", "2026-03-04", std::nullopt, 0},
    {" 2026-03-04T05:06:07.089Z ", "05:06", "05:06:07", "2026-03-04 05:06:07.089", "2026-03-04T05:06:07.089Z", 0},
    {"1969-12-31T23:59:59Z", "23:59", "23:59:59", "1969-12-31 23:59:59.000", "1969-12-31T23:59:59.000Z", 0},
    {"   ", "", "", "", std::nullopt, 0},
};

TEST(TimeDisplay, FormsKeysAndFallbacks) {
  for (const auto& c : kCases) {
    EXPECT_EQ(short_time_or_exact(c.in), c.short_time) << c.in;
    EXPECT_EQ(time_seconds_or_exact(c.in), c.seconds) << c.in;
    EXPECT_EQ(full_timestamp_or_exact(c.in), c.full) << c.in;
    auto canonical = canonical_observed_at(c.in);
    EXPECT_EQ(canonical.has_value(), c.canonical.has_value()) << c.in;
    if (canonical && c.canonical) {
      EXPECT_EQ(*canonical, *c.canonical);
    }
    EXPECT_EQ(timestamp_order_key(c.in), c.key) << c.in;
  }
}

TEST(TimeDisplay, PresentationFields) {
  auto p = present_timestamp("2026-03-04T05:06:07.089Z");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->date, "2026-03-04");
  EXPECT_EQ(p->canonical, "2026-03-04T05:06:07.089Z");
  EXPECT_EQ(p->order_key, 1772600767089);
  EXPECT_FALSE(present_timestamp(""));
}

}  // namespace
}  // namespace tesmar::studio::time_display
