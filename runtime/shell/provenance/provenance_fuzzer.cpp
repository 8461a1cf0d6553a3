// Feeds arbitrary bytes to the readers of the replay and provenance records. A neighbourhood, a
// replay result or a projection record that reads must write and read back to the same text. A
// checkpoint state that reads is canonicalized and the neighbourhood of each of its facts,
// intents, contradictions and violations is extracted; extraction must succeed and its JSON read
// back to the same neighbourhood.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/evaluator/state.hpp"
#include "shell/provenance/extractor.hpp"
#include "shell/replay/replay_records.hpp"
#include "shell/runtime_api/runtime_projection.hpp"

namespace {

template <typename R>
void round_trip(std::string_view text) {
  if (auto record = R::from_json(text)) {
    const std::string written = record->to_json();
    auto again = R::from_json(written);
    if (!again || again->to_json() != written) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<provenance::ProvenanceNeighborhood>(text);
  round_trip<replay::EvaluatorReplayResult>(text);
  round_trip<runtime_api::RuntimeProjectionRecord>(text);
  if (auto state = evaluator::EvaluatorCheckpointState::from_json(text)) {
    state->canonicalize();
    const std::vector<store::StoredObservation> none;
    provenance::InvariantSupports supports;
    for (const auto& v : state->invariant_violations) {
      for (const auto& f : state->facts) supports[v.violation_id].push_back(f.fact_id);
    }
    const provenance::ProvenanceNeighborhoodExtractor extractor(*state, none, supports);
    std::vector<provenance::ProvenanceNeighborhoodSeed> seeds;
    for (const auto& f : state->facts) seeds.push_back(provenance::ProvenanceNeighborhoodSeed::fact(f.fact_id));
    for (const auto& f : state->intents) seeds.push_back(provenance::ProvenanceNeighborhoodSeed::intent(f.fact_id));
    for (const auto& c : state->contradictions) {
      seeds.push_back(provenance::ProvenanceNeighborhoodSeed::contradiction(c.contradiction_id));
    }
    for (const auto& v : state->invariant_violations) {
      seeds.push_back(provenance::ProvenanceNeighborhoodSeed::invariant(v.violation_id));
    }
    for (const auto& b : state->atom_batches) {
      seeds.push_back(provenance::ProvenanceNeighborhoodSeed::observation(b.observation_ref));
    }
    for (auto& seed : seeds) {
      auto n = extractor.extract_neighborhood(seed, 1);
      if (!n) std::abort();
      auto back = provenance::ProvenanceNeighborhood::from_json(n->to_json());
      if (!back || !(*back == *n)) std::abort();
    }
  }
  return 0;
}
