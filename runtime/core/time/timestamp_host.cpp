// The one place that reads the wall clock; left out of the WebAssembly guest.
#include <chrono>

#include "core/time/timestamp.hpp"

namespace tesmar::core::time {

std::int64_t system_unix_nanos() {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return nanos < 0 ? 0 : static_cast<std::int64_t>(nanos);
}

std::int64_t system_unix_millis() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string system_timestamp_utc_millis() { return format_time_millis_utc(system_unix_millis()); }

}  // namespace tesmar::core::time
