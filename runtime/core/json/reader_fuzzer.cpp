// Feeds arbitrary bytes to the strict reader and checks that what it accepts round-trips:
// compact text reads back to an equal tree, and canonical text is a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

using namespace tesmar::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = json::parse(text);
  auto lenient = json::parse(text, json::ReadOptions{json::DuplicateKeys::LaterWins});
  if (strict && !lenient) std::abort();
  if (lenient) {
    std::string compact = json::write_compact(*lenient);
    auto again = json::parse(compact);
    if (!again || !(*again == *lenient)) std::abort();
    if (json::write_pretty(*again).empty()) std::abort();
    auto cv = canonical::CanonicalValue::from_json(text);
    if (!cv) std::abort();
    std::string canon = canonical::canonical_text(*cv);
    auto cv2 = canonical::CanonicalValue::from_json(canon);
    if (!cv2 || canonical::canonical_text(*cv2) != canon) std::abort();
  }
  return 0;
}
