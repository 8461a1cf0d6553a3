// Content identifiers of the evaluator: the one domain-separated digest (`hash_bytes`) and the
// ids and keys built on it or on the canonical JSON writer (rule ids, invariant ids, fact ids,
// tuple keys, lookup keys). Two evaluations of the same input give the same ids byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "shell/evaluator/ontology.hpp"

namespace tesmar::shell::evaluator {

using core::canonical::CanonicalValue;
using Tuple = std::vector<CanonicalValue>;

// The domain tags of hash_bytes.
namespace tag {
inline constexpr std::string_view kRule = "rule";
inline constexpr std::string_view kFact = "fact";
inline constexpr std::string_view kMutation = "mutation";
inline constexpr std::string_view kContradiction = "contradiction";
inline constexpr std::string_view kInvariantViolation = "invariant_violation";
inline constexpr std::string_view kJustification = "justification";
inline constexpr std::string_view kNegation = "negation";
inline constexpr std::string_view kNegatedAtom = "negated_atom";
inline constexpr std::string_view kHelper = "helper";
inline constexpr std::string_view kAggregate = "aggregate";
inline constexpr std::string_view kRevision = "revision";
inline constexpr std::string_view kShadowRevision = "shadow_revision";
inline constexpr std::string_view kAtomBatch = "atom_batch";
}  // namespace tag

// "sha256:" + hex SHA-256 of tag, ":" and input (no length prefix, no terminator).
std::string hash_bytes(std::string_view tag, std::string_view input);

// The JSON array of the values: the key of a tuple in per-relation maps. The canonical writer
// cannot fail on an in-memory value, so neither can this.
std::string tuple_key(const Tuple& tuple);
// hash_bytes("fact", ["relation",[values...]]).
std::string fact_id(std::string_view relation, const Tuple& tuple);
// The canonical JSON text of one value (a text keeps its quotes).
std::string canonical_lookup_key_lossy(const CanonicalValue& value);

// "rule:" + hash_bytes("rule", [mutation, {"name","terms"}, body sorted by clause text]).
std::string rule_id(const OntologyRule& rule);
// "invariant:{:04}:{}" of the position and the name.
std::string invariant_id(std::size_t position, std::string_view name);

}  // namespace tesmar::shell::evaluator
