// Three pure computations over the read-model records: the snapshot comparison (the facts of two
// evaluator snapshots side by side, with an evaluation delta in the engine's own delta format),
// the worldview diff of two replay runs, and the timeline markers of the observation scrubber.
// The Studio calls them at boot on the demonstration data, when it applies live data or a
// hosted snapshot, and when a replay fixture is selected. None fails or changes its inputs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/evaluator/records.hpp"
#include "shell/replay/replay_records.hpp"
#include "studio/model/analysis.hpp"
#include "studio/model/read_model.hpp"

namespace tesmar::studio::model {

struct ComparisonResult {
  std::vector<DerivedFact> only_a;  // facts of a whose id is not in b, in a's order
  std::vector<DerivedFact> only_b;  // facts of b whose id is not in a, in b's order
  std::vector<DerivedFact> common;  // facts of a whose id is in b (a's copies), in a's order
  // Only `facts_added` and `facts_removed` are filled, in ascending materialized key order.
  shell::replay::EvaluationDelta delta;
  bool direction = false;  // true: a is the newer side
  friend bool operator==(const ComparisonResult&, const ComparisonResult&) = default;

  // Facts are matched by id (exact text). The delta matches materialized facts by their key
  // (relation and fields), so two facts that differ only in id are in neither delta list.
  static ComparisonResult from_snapshots_with_direction(const EvaluatorSnapshot& a, const EvaluatorSnapshot& b,
                                                        bool direction);
};

// The engine's fact made from a Studio fact: `fact_id` is the relation, "|" and the fields
// joined by U+001F; `value` an object of trimmed "key=value" texts (split at the first "="),
// or, when some field has no "=", an array of the fields as they are.
shell::evaluator::MaterializedFact materialized_snapshot_fact(const DerivedFact& fact);

enum class WorldviewDiffStatus { OnlyA, OnlyB, Common, Divergent };
// "ONLY IN A", "ONLY IN B", "COMMON", "DIVERGENT".
std::string_view label_text(WorldviewDiffStatus status);

struct WorldviewDiffEntry {
  std::string relation;
  std::vector<std::string> fields;
  std::optional<std::string> rule_id;  // the fact's first rule id
  WorldviewDiffStatus status = WorldviewDiffStatus::Common;
  friend bool operator==(const WorldviewDiffEntry&, const WorldviewDiffEntry&) = default;
};

// a's facts in order (Common or OnlyA), then b's facts that a lacks (OnlyB).
std::vector<WorldviewDiffEntry> build_worldview_diff(const ReplayRun& a, const ReplayRun& b);

enum class TimelineMarkerKind { Resolution, EffectOutcome, ModelResponse };

struct TimelineMarker {
  std::size_t position = 0;  // zero-based, in the observation list
  TimelineMarkerKind kind = TimelineMarkerKind::Resolution;
  friend bool operator==(const TimelineMarker&, const TimelineMarker&) = default;
};

// "contradiction_resolution" marks a resolution, "timer_fired" and "http_response" an effect
// outcome, "llm_response" a model response; other kinds are not marked.
std::vector<TimelineMarker> build_timeline_markers(const std::vector<Observation>& observations);

}  // namespace tesmar::studio::model
