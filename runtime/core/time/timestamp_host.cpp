// The one place of the core that reads the wall clock; left out of the WebAssembly guest.
#include <chrono>

#include "core/time/timestamp.hpp"

namespace tesmar::core::time {

std::string system_timestamp_utc_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (ms < 0) ms = 0;
  return format_time_millis_utc(static_cast<std::int64_t>(ms));
}

}  // namespace tesmar::core::time
