// The Studio's readers of the program analysis records inside a live snapshot: the rule shape
// records, the two shape summaries, the namespace reduct partitions, the non-monotonicity
// reasons (tagged by `kind`) and the three label enumerations. They read the records the
// engine's analyses write (`cli::analysis`) by the same rules as the program reader: objects or
// arrays of the fields in declaration order, unknown keys skipped, absent optional keys as none
// and absent defaulted lists as empty (null is of the wrong type there), plain choices as a name
// or a one-key object. The nested records no writer sends in another form (aggregate shapes,
// strata, the monotonicity summary, the shape and reduct reports) are read by the engine's own
// readers. Called by the live snapshot reader.
#pragma once

#include "cli/analysis/records.hpp"
#include "cli/analysis/rule_shape.hpp"
#include "studio/readers/program_read.hpp"

namespace tesmar::studio::readers {

Read<cli::analysis::MonotonicityLabel> monotonicity_label_from_json(const Value& v);
Read<cli::analysis::RuleShapeLabel> rule_shape_label_from_json(const Value& v);
Read<cli::rule_shape::RuleShape> rule_shape_from_json(const Value& v);
Read<cli::analysis::NonMonotonicityReason> non_monotonicity_reason_from_json(const Value& v);

Read<cli::analysis::RuleShapeRecord> rule_shape_record_from_json(const Value& v, SnapshotSource source);
Read<cli::analysis::RuleShapeSummary> rule_shape_summary_from_json(const Value& v, SnapshotSource source);
Read<cli::analysis::NamespaceReductPartition> namespace_reduct_partition_from_json(const Value& v,
                                                                                   SnapshotSource source);
Read<cli::rule_shape::ShapeSummary> shape_summary_from_json(const Value& v, SnapshotSource source);

}  // namespace tesmar::studio::readers
