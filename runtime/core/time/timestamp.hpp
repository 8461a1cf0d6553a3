// Canonical timestamps. Inside the runtime a time is a signed 64-bit count of milliseconds since
// 1970-01-01T00:00:00Z (proleptic Gregorian, no leap seconds); records carry the 24-character
// text "YYYY-MM-DDTHH:MM:SS.mmmZ". Inputs may be RFC 3339 (Z or numeric offset) or "unix:<ms>".
// Used by the store, replay, commands, the server, the rule-language parser and the script
// sandbox's time functions. Pure; only the system_* functions (timestamp_host.cpp) read the
// clock, and they are left out of the WebAssembly guest.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::core::time {

// A failure: the text the user sees, e.g. "invalid month in '2024-13-01T00:00:00Z'".
struct TimeError {
  std::string text;
};
inline const std::string& message(const TimeError& e) { return e.text; }

inline constexpr std::int64_t kMillisPerDay = 86'400'000;

// Lenient parse: "unix:[+-]digits" or RFC 3339 ("2024-01-01T00:00:00.5+01:00", t/z accepted).
[[nodiscard]] std::expected<std::int64_t, TimeError> parse_time_millis(std::string_view text);

// The canonical text of any count (years above 9999 are written with all their digits, so
// only years 0..9999 give 24 characters). Never fails.
std::string format_time_millis_utc(std::int64_t millis);

// parse_time_millis then format_time_millis_utc.
[[nodiscard]] std::expected<std::string, TimeError> normalize_timestamp_utc_millis(std::string_view text);

// Succeeds only for a text already in canonical form with valid ranges.
[[nodiscard]] std::expected<void, TimeError> validate_canonical_timestamp(std::string_view text);
bool is_canonical_timestamp(std::string_view text);

// The wall clock, host only (timestamp_host.cpp): every read of the current time goes through
// these. Before 1970 they answer 0 ("1970-01-01T00:00:00.000Z").
std::string system_timestamp_utc_millis();
std::int64_t system_unix_millis();
std::int64_t system_unix_nanos();

struct LocalDate {
  std::int64_t year;
  unsigned month;    // 1..12
  unsigned day;      // 1..31
  unsigned weekday;  // Monday 1 .. Sunday 7
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

// The calendar date at a fixed offset (minutes, not range-checked) from UTC.
[[nodiscard]] std::expected<LocalDate, TimeError> local_date_parts(std::int64_t millis, std::int64_t offset_minutes);

// Building blocks.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
// Days from 1970-01-01 to the date (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);
bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);

// Reads `width` ASCII digits at `pos` of `text`; nothing when any is not a digit.
std::optional<std::uint32_t> parse_digits(std::string_view text, std::size_t pos, std::size_t width);

// Checks month, day and time-of-day ranges, with the messages of parse_time_millis.
[[nodiscard]] std::expected<void, TimeError> validate_datetime(std::string_view input, std::int64_t year,
                                                               unsigned month, unsigned day, unsigned hour,
                                                               unsigned minute, unsigned second);

}  // namespace tesmar::core::time
