// The Studio's reader of the app's rule program as it travels in the `ontology` member of a
// live snapshot that a running development session sends. It accepts everything the front end
// writes and the tolerances of the engine's record readers: records as objects (keys in any
// order, unknown keys skipped) or as arrays of every field in declaration order; tagged choices
// (`Term` by `kind`, `Clause` by `kind`, `Expression` by `expression_kind`, `ComparisonOperand`
// by `operand_kind`) with the tag anywhere in the object or first in an array; a `Literal` as
// its `kind` and `value` in either order or as a pair; plain choices as a name or as an object
// whose single key is the name. The first failure ends the read with one message; no partial
// program comes out. Called by the live snapshot reader only.
#pragma once

#include "shell/evaluator/ontology.hpp"
#include "studio/json_read/record_read.hpp"

namespace tesmar::studio::readers {

using json_read::Read;
using json_read::Value;

// Where the snapshot came from. Its only effect: an over-long array record read outside any
// tagged choice is "invalid length {}, expected fewer elements in array" when the snapshot was
// read straight from the parsed answer, and names the record's field count ("... expected 3
// elements in sequence") when it was read from the session's buffered envelope. Inside a tagged
// choice the count is always named.
enum class SnapshotSource { BufferedEnvelope, ParsedAnswer };

// How the array form of a record outside any tagged choice is held to its length.
json_read::ArrayRules array_rules(SnapshotSource source);

Read<shell::evaluator::OntologyProgram> program_from_json(const Value& v, SnapshotSource source);

// The plain choices, shared with the analysis records.
Read<shell::evaluator::OntologyMutation> mutation_from_json(const Value& v);

}  // namespace tesmar::studio::readers
