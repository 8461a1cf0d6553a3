// Arbitrary texts through the timestamp parser: no crash, and every accepted time formats to a
// canonical text that parses back to the same count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/time/timestamp.hpp"

using namespace tesmar::core::time;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ms = parse_time_millis(text);
  (void)validate_canonical_timestamp(text);
  if (ms) {
    std::string canon = format_time_millis_utc(*ms);
    if (canon.size() == 24 && canon[0] != '-') {
      auto back = parse_time_millis(canon);
      if (!back || *back != *ms || !is_canonical_timestamp(canon)) std::abort();
    }
  }
  return 0;
}
