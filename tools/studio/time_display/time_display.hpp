// The one place where the Studio turns record timestamps into what it shows and sorts by. What
// the runtime's timestamp parser accepts is shown in canonical UTC, cut to the wanted precision,
// without a zone marker; any other text is shown as given, trimmed. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::studio::time_display {

struct TimestampPresentation {
  std::string canonical;   // YYYY-MM-DDTHH:MM:SS.mmmZ
  std::string date;        // YYYY-MM-DD
  std::string short_time;  // HH:MM
  std::string full;        // YYYY-MM-DD HH:MM:SS.mmm
  std::int64_t order_key = 0;
  friend bool operator==(const TimestampPresentation&, const TimestampPresentation&) = default;
};

std::optional<TimestampPresentation> present_timestamp(std::string_view text);
std::string short_time_or_exact(std::string_view text);
std::string time_seconds_or_exact(std::string_view text);
std::string full_timestamp_or_exact(std::string_view text);
std::optional<std::string> canonical_observed_at(std::string_view text);
// Milliseconds since the epoch of the text as given (untrimmed); 0 when it does not parse or
// lies before 1970.
std::int64_t timestamp_order_key(std::string_view text);

}  // namespace tesmar::studio::time_display
