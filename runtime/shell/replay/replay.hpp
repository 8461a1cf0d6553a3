// The replay pipeline: turns observations into the evaluator's state. `replay_evaluator_lineage`
// starts from a lineage's newest checkpoint for an evaluator digest, maps only the observations
// after its head, evaluates the whole program, diffs, digests and saves a checkpoint when the
// lineage has advanced far enough. `replay_evaluator_observations` replays a list held in memory
// from an empty state, and `replay_evaluator_attempts` replays stored observations one at a time
// over a base state. The command layer, the verification engine and the benchmarks call these;
// the store handle, the mappers and the evaluator runtime are only borrowed. No threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/observation.hpp"
#include "shell/evaluator/runtime.hpp"
#include "shell/mapper/mapper_runtime.hpp"
#include "shell/replay/replay_records.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/store/types.hpp"

namespace tesmar::shell::replay {

using core::canonical::Observation;
using evaluator::EvaluatorRuntime;

// Every caller passes this threshold; checkpoints are written with this schema version.
inline constexpr std::uint64_t kCheckpointThreshold = 1000;
inline constexpr std::uint32_t kCheckpointSchemaVersion = 3;

// One mapper of the app, in the snapshot's mapper order. Every observation runs through every
// mapper of the list, in list order. The runtime is borrowed and must outlive the call.
struct MapperEntry {
  std::string name;
  const mapper::MapperRuntime* runtime = nullptr;
};
using MapperList = std::span<const MapperEntry>;

// Maps one observation into atom batches appended to `state` (one batch per mapper, even an
// empty one) and sets the head to `observation_id`. On failure the batches of earlier mappers
// stay in `state`; the caller drops it. With no mappers only the head moves and observed_at is
// not read.
ReplayResult<void> append_observation_atoms(EvaluatorCheckpointState& state, std::uint64_t observation_id,
                                            const Observation& observation, MapperList mappers,
                                            std::uint64_t& mapper_run_count);

ReplayResult<EvaluatorReplayResult> replay_evaluator_lineage(store::ObservationStore& store,
                                                             std::string_view lineage_id,
                                                             std::string_view evaluator_digest, std::string_view label,
                                                             MapperList mappers, const EvaluatorRuntime& runtime,
                                                             std::uint64_t checkpoint_threshold);

// Canonical observation times, made non-decreasing in list order.
ReplayResult<std::vector<Observation>> normalize_direct_replay_observations(
    const std::vector<Observation>& observations);

// From an empty state; the observations are numbered 1, 2, 3... Nothing is stored.
ReplayResult<EvaluatorReplayResult> replay_evaluator_observations(std::string_view label,
                                                                  const std::vector<Observation>& observations,
                                                                  MapperList mappers, const EvaluatorRuntime& runtime);

// One result per stored observation, each with only that step's delta.
ReplayResult<std::vector<EvaluatorReplayResult>> replay_evaluator_attempts(
    std::string_view label, EvaluatorCheckpointState base, const std::vector<store::StoredObservation>& observations,
    MapperList mappers, const EvaluatorRuntime& runtime);

// A replay's summary with the counts of the evaluated state and of its delta filled in; the
// caller adds the mapper runs, the checkpoint, the replayed count, the digest and the duration.
ReplaySummary summarize(std::string_view label, const EvaluatorCheckpointState& state, const EvaluationDelta& delta);

// One step of a per-attempt replay that hands its steps over as it evaluates them. The state is
// the evaluated state after the step's observation; the lists name what its facts, intents and
// contradictions gained and lost against the state before it (records of either state). All of
// it is valid only during the call.
struct AttemptStep {
  ReplaySummary summary;
  EvaluatorRuntimeDiagnostics diagnostics;
  const EvaluatorCheckpointState* state = nullptr;
  const std::string* state_json = nullptr;  // the last step's JSON, when it was asked for
  bool last = false;
  std::vector<const MaterializedFact*> facts_added;
  std::vector<const MaterializedFact*> facts_removed;
  std::vector<const MaterializedFact*> intents_added;
  std::vector<const MaterializedFact*> intents_removed;
  std::vector<const MaterializedContradiction*> contradictions_added;
  std::vector<const MaterializedContradiction*> contradictions_removed;
};
using AttemptSink = std::function<ReplayResult<void>(const AttemptStep&)>;

// `replay_evaluator_attempts` for long lists: the observations are mapped first, then `state`
// (the evaluated base, head included) is evaluated in place one observation after another and
// each step goes to `sink` at once, so no state is copied or kept. The first failure ends the
// call: a mapper's before any step, an evaluation's or the sink's after the steps before it;
// `state` is then the last state evaluated without failure. `failed_observation` names the
// observation whose mapping or evaluation failed (none when the sink failed).
ReplayResult<void> replay_evaluator_attempts_streaming(std::string_view label, EvaluatorCheckpointState& state,
                                                       const std::vector<store::StoredObservation>& observations,
                                                       MapperList mappers, const EvaluatorRuntime& runtime,
                                                       bool keep_last_json, const AttemptSink& sink,
                                                       std::optional<std::uint64_t>* failed_observation = nullptr);

}  // namespace tesmar::shell::replay
