// The Studio's reader of a whole live snapshot (`cli::studio_snapshot::StudioLiveSnapshot`) as
// a running development session sends it: the 36 members in declaration order, of which 25 are
// required; the optional texts, `status`, `parent_replay` and `latest_attempt_report` read as
// none when absent or null, and `staged_candidates`, `staged_proposals` and
// `effect_provenance` as empty lists when absent (null is of the wrong type). Unlike the
// engine's own reading, the rule program (`ontology`) and the analysis members are decoded
// whole, so one bad clause or rule shape anywhere fails the snapshot; the records other modules
// own travel on as the JSON values the engine keeps them as. The snapshot is an object or an
// array of all 36 members. The first failure ends the read with one message and no partial
// snapshot; the caller wraps it ("failed to parse inspection response: {}" on the inspection
// road, "failed to decode Studio snapshot: {}" in the snapshot command).
#pragma once

#include <string_view>

#include "cli/analysis/records.hpp"
#include "cli/analysis/reduct_analysis.hpp"
#include "cli/analysis/rule_shape.hpp"
#include "cli/studio_snapshot/live_snapshot.hpp"
#include "shell/evaluator/ontology.hpp"
#include "studio/readers/program_read.hpp"

namespace tesmar::studio::readers {

struct DecodedLiveSnapshot {
  // Every member as the engine holds it; `ontology` and the analysis members hold the engine's
  // own JSON form of the decoded records below.
  cli::studio_snapshot::StudioLiveSnapshot snapshot;
  shell::evaluator::OntologyProgram program;
  // rule_shapes, rule_shape_summary, monotonicity_summary, strata, namespace_reduct_partitions
  cli::analysis::OntologyAnalysisReport analysis;
  cli::rule_shape::ProgramShapeReport rule_shape_report;
  cli::reduct_analysis::NamespaceReductReport reduct_report;
};

Read<DecodedLiveSnapshot> live_snapshot_from_json(const Value& v, SnapshotSource source);
// One JSON document, a key given twice refused.
Read<DecodedLiveSnapshot> read_live_snapshot(std::string_view text, SnapshotSource source);

}  // namespace tesmar::studio::readers
