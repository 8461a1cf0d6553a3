#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/time/timestamp.hpp"

namespace tesmar::core::time {
namespace {

constexpr std::int64_t k2024 = 1'704'067'200'000;  // 2024-01-01T00:00:00Z

struct ParseCase {
  std::string_view text;
  std::int64_t want;
};
const ParseCase kAccepted[] = {
    {"2024-01-01T00:00:00Z", k2024},
    {"2024-01-01T00:00:00.000Z", k2024},
    {"2024-01-01t00:00:00z", k2024},
    {"2024-01-01T01:00:00+01:00", k2024},
    {"2023-12-31T19:00:00-05:00", k2024},
    {"2024-01-01T00:00:00-00:00", k2024},
    {"2024-01-01T00:00:00.123Z", k2024 + 123},
    {"2024-01-01T00:00:00.1239Z", k2024 + 123},
    {"2024-01-01T00:00:00.5Z", k2024 + 500},
    {"2024-01-01T00:00:00.05Z", k2024 + 50},
    {"2024-02-29T12:00:00Z", 1'709'208'000'000},
    {"1970-01-01T00:00:00Z", 0},
    {"1969-12-31T23:59:59.999Z", -1},
    {"0000-01-01T00:00:00Z", -62'167'219'200'000},
    {"9999-12-31T23:59:59.999Z", 253'402'300'799'999},
    {"2024-01-01T00:00:00.123456789+23:59", k2024 + 123 - (23 * 60 + 59) * 60'000},
    {"unix:0", 0},
    {"unix:-1", -1},
    {"unix:+5", 5},
    {"unix:9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"unix:-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
};

TEST(ParseTimeMillis, AcceptedForms) {
  for (const auto& c : kAccepted) {
    auto ms = parse_time_millis(c.text);
    ASSERT_TRUE(ms) << c.text << ": " << ms.error().text;
    EXPECT_EQ(*ms, c.want) << c.text;
  }
}

struct RefusedCase {
  std::string_view text;
  std::string_view message;  // "{}" stands for the quoted input
};
const RefusedCase kRefused[] = {
    {"", "invalid RFC3339 timestamp '{}'"},
    {"2024", "invalid RFC3339 timestamp '{}'"},
    {"unix:", "invalid unix millisecond timestamp '{}'"},
    {"unix:-", "invalid unix millisecond timestamp '{}'"},
    {"unix:1.5", "invalid unix millisecond timestamp '{}'"},
    {"unix: 1", "invalid unix millisecond timestamp '{}'"},
    {"unix:9223372036854775808", "invalid unix millisecond timestamp '{}'"},
    {"2024-01-01 00:00:00Z", "invalid RFC3339 timestamp '{}'"},
    {"2024/01/01T00:00:00Z", "invalid RFC3339 timestamp '{}'"},
    {"2024-01-01T00:00", "invalid RFC3339 timestamp '{}'"},
    {"2024-01-01T00:00:00", "invalid timezone designator in '{}'"},
    {"2024-01-01T00:00:00.123", "invalid timezone designator in '{}'"},
    {"2024-01-01T00:00:00.Z", "invalid fractional seconds in '{}'"},
    {"2024-01-01T00:00:00.", "invalid fractional seconds in '{}'"},
    {"2024-01-01T00:00:00Zx", "invalid timezone designator in '{}'"},
    {"2024-01-01T00:00:00 Z", "invalid timezone designator in '{}'"},
    {"2024-01-01T00:00:00+0100", "invalid timezone designator in '{}'"},
    {"2024-01-01T00:00:00+01:000", "invalid timezone designator in '{}'"},
    {"2024-01-01T00:00:00+01x00", "invalid timezone offset in '{}'"},
    {"2024-01-01T00:00:00+24:00", "invalid timezone offset in '{}'"},
    {"2024-01-01T00:00:00+01:60", "invalid timezone offset in '{}'"},
    {"2024-01-01T00:00:00+0a:00", "invalid timezone hour in '{}'"},
    {"2024-01-01T00:00:00+01:0a", "invalid timezone minute in '{}'"},
    {"20x4-01-01T00:00:00Z", "invalid year in '{}'"},
    {"2024-+1-01T00:00:00Z", "invalid month in '{}'"},
    {"2024-01- 1T00:00:00Z", "invalid day in '{}'"},
    {"2024-01-01T0x:00:00Z", "invalid hour in '{}'"},
    {"2024-01-01T00:-1:00Z", "invalid minute in '{}'"},
    {"2024-01-01T00:00:+1Z", "invalid second in '{}'"},
    {"2024-13-01T00:00:00Z", "invalid month in '{}'"},
    {"2024-00-01T00:00:00Z", "invalid month in '{}'"},
    {"2023-02-29T12:00:00Z", "invalid day in '{}'"},
    {"2024-04-31T12:00:00Z", "invalid day in '{}'"},
    {"2024-01-00T12:00:00Z", "invalid day in '{}'"},
    {"2024-01-01T23:59:60Z", "invalid time of day in '{}'"},
    {"2024-01-01T24:00:00Z", "invalid time of day in '{}'"},
    {"2024-01-01T00:60:00Z", "invalid time of day in '{}'"},
    {" 2024-01-01T00:00:00Z", "invalid RFC3339 timestamp '{}'"},
    {"2024-01-01T00:00:00Z ", "invalid timezone designator in '{}'"},
};

std::string expand(std::string_view pattern, std::string_view input) {
  std::string out(pattern);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, input);
  return out;
}

TEST(ParseTimeMillis, RefusedFormsWithExactMessages) {
  for (const auto& c : kRefused) {
    auto ms = parse_time_millis(c.text);
    ASSERT_FALSE(ms) << c.text;
    EXPECT_EQ(message(ms.error()), expand(c.message, c.text)) << c.text;
  }
}

TEST(ParseTimeMillis, LeapYearRules) {
  EXPECT_TRUE(parse_time_millis("2000-02-29T00:00:00Z"));
  EXPECT_FALSE(parse_time_millis("1900-02-29T00:00:00Z"));
  EXPECT_TRUE(parse_time_millis("0000-02-29T00:00:00Z"));
}

TEST(FormatTimeMillisUtc, Forms) {
  struct Case {
    std::int64_t ms;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {k2024 + 123, "2024-01-01T00:00:00.123Z"},
      {1'709'208'000'000, "2024-02-29T12:00:00.000Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {-62'167'219'200'001, "-001-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time_millis_utc(c.ms), c.want) << c.ms;
  EXPECT_FALSE(is_canonical_timestamp(format_time_millis_utc(253'402'300'800'000)));
}

TEST(FormatTimeMillisUtc, ExtremesDoNotOverflow) {
  std::string max = format_time_millis_utc(std::numeric_limits<std::int64_t>::max());
  std::string min = format_time_millis_utc(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(max, "292278994-08-17T07:12:55.807Z");
  EXPECT_EQ(min, "-292275055-05-16T16:47:04.192Z");
}

TEST(FormatTimeMillisUtc, RoundTripsThroughParse) {
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{-1}, k2024, std::int64_t{951'782'400'123},
                          std::int64_t{-62'167'219'200'000}, std::int64_t{253'402'300'799'999}}) {
    auto back = parse_time_millis(format_time_millis_utc(ms));
    ASSERT_TRUE(back) << ms;
    EXPECT_EQ(*back, ms);
  }
  // Every day of a 400-year era, at noon.
  for (std::int64_t day = -146'097; day < 146'097; day += 1) {
    std::int64_t ms = day * kMillisPerDay + 43'200'000;
    std::string text = format_time_millis_utc(ms);
    if (text.starts_with("-")) continue;
    ASSERT_EQ(parse_time_millis(text).value(), ms) << text;
  }
}

TEST(DaysFromCivil, InverseOfCivilFromDays) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  for (std::int64_t d = -800'000; d < 800'000; d += 997) {
    CivilDate c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
}

TEST(NormalizeTimestamp, Forms) {
  EXPECT_EQ(normalize_timestamp_utc_millis("2024-05-01T12:00:00+02:00").value(), "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(normalize_timestamp_utc_millis("unix:86400000").value(), "1970-01-02T00:00:00.000Z");
  EXPECT_EQ(normalize_timestamp_utc_millis("2024-01-01t00:00:00z").value(), "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(message(normalize_timestamp_utc_millis("nope!").error()), "invalid RFC3339 timestamp 'nope!'");
}

TEST(ValidateCanonicalTimestamp, Cases) {
  const std::string shape = "' must use canonical UTC millisecond form YYYY-MM-DDTHH:MM:SS.mmmZ";
  EXPECT_TRUE(validate_canonical_timestamp("2024-05-01T10:00:00.000Z"));
  EXPECT_TRUE(is_canonical_timestamp("2024-05-01T10:00:00.000Z"));
  for (std::string_view bad : {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00.000z", "2024-05-01T10:00:00.000z",
                               "2024-05-01T10:00:00.000+00:00", "x2024-05-01T10:00:00.000Z", "unix:0"}) {
    auto r = validate_canonical_timestamp(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(message(r.error()), "timestamp '" + std::string(bad) + shape);
  }
  EXPECT_EQ(message(validate_canonical_timestamp("").error()), "timestamp must not be blank");
  EXPECT_EQ(message(validate_canonical_timestamp("   \t\n").error()), "timestamp must not be blank");
  EXPECT_EQ(message(validate_canonical_timestamp("2024-13-01T10:00:00.000Z").error()),
            "invalid month in '2024-13-01T10:00:00.000Z'");
  EXPECT_EQ(message(validate_canonical_timestamp("2024-02-30T10:00:00.000Z").error()),
            "invalid day in '2024-02-30T10:00:00.000Z'");
}

TEST(LocalDateParts, OffsetsAndWeekdays) {
  struct Case {
    std::int64_t ms;
    std::int64_t offset;
    LocalDate want;
  };
  const Case cases[] = {
      {0, 0, {1970, 1, 1, 4}},
      {0, -1, {1969, 12, 31, 3}},
      {23 * 3'600'000 + 30 * 60'000, 0, {1970, 1, 1, 4}},
      {23 * 3'600'000 + 30 * 60'000, 60, {1970, 1, 2, 5}},
      {k2024, 0, {2024, 1, 1, 1}},              // a Monday
      {k2024 - 1, 0, {2023, 12, 31, 7}},        // a Sunday
      {k2024, 24 * 60 * 400, {2025, 2, 4, 2}},  // offsets are not range-checked
  };
  for (const auto& c : cases) {
    auto d = local_date_parts(c.ms, c.offset);
    ASSERT_TRUE(d) << c.ms;
    EXPECT_EQ(*d, c.want) << c.ms << " " << c.offset;
  }
  EXPECT_EQ(message(local_date_parts(0, std::numeric_limits<std::int64_t>::max()).error()),
            "timezone offset overflowed milliseconds");
  EXPECT_EQ(message(local_date_parts(std::numeric_limits<std::int64_t>::max(), 1).error()),
            "local timestamp overflowed milliseconds");
  EXPECT_TRUE(local_date_parts(std::numeric_limits<std::int64_t>::min(), 0));
}

TEST(SystemTimestamp, IsCanonical) {
  std::string now = system_timestamp_utc_millis();
  EXPECT_TRUE(is_canonical_timestamp(now)) << now;
  EXPECT_GT(parse_time_millis(now).value(), k2024);
}

}  // namespace
}  // namespace tesmar::core::time
