// Feeds arbitrary bytes to the observation JSONL parser and, when they parse, checks that the
// export of the observations parses back to the same observations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/store/observation_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell::store;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_observation_jsonl_str("fuzz.jsonl", text);
  if (!parsed) {
    (void)message(parsed.error());
    return 0;
  }
  auto exported = export_observations_jsonl_redacted(*parsed);
  if (!exported) std::abort();
  auto again = parse_observation_jsonl_str("fuzz.jsonl", *exported);
  if (!again || again->size() != parsed->size()) std::abort();
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const auto& a = (*parsed)[i];
    const auto& b = (*again)[i];
    if (a.kind != b.kind || a.ref != b.ref || a.observed_at != b.observed_at || a.source != b.source) std::abort();
  }
  return 0;
}
