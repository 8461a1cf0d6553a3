// Relation supports: every tuple a relation holds, keyed by tuple key, with the justifications
// of the rule rows that produced it. Atom relations start from the base supports made of the
// mapper atoms (which also remember the atom row behind each tuple); relation values are the
// same maps without justifications, the input of rule bodies. The merge operations carry the
// semantics of mutations: derived and asserted tuples are visible, retracted ones are not.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell/evaluator/binding.hpp"
#include "shell/evaluator/compile.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/justification.hpp"
#include "shell/evaluator/records.hpp"

namespace tesmar::shell::evaluator {

template <typename V>
using TextMap = std::map<std::string, V, std::less<>>;

struct TupleSupport {
  Tuple tuple;
  TextMap<ProvenanceRuleJustification> justifications;
  friend bool operator==(const TupleSupport&, const TupleSupport&) = default;
};

using RelationSupport = TextMap<TupleSupport>;      // tuple key -> support
using RelationSupports = TextMap<RelationSupport>;  // relation -> tuples
using RelationTuples = TextMap<Tuple>;              // tuple key -> tuple
using RelationValues = TextMap<RelationTuples>;     // relation -> tuples

struct AtomOccurrence {
  std::string observation_ref;
  std::string batch_id;
  CanonicalValue value;
};
// Predicate ("relation.field") to its occurrences in batch, atom and field order.
using AtomIndex = TextMap<std::vector<AtomOccurrence>>;

struct AtomRowOccurrence {
  std::string relation;
  std::string atom_id;
  std::string observation_ref;
  std::string mapper;
  std::string mapper_output_digest;
  std::string batch_id;
  Tuple tuple;
  std::vector<std::string> field_cell_ids;
};
using AtomRowOccurrences = std::map<std::pair<std::string, std::string>, AtomRowOccurrence>;

using FieldDecls = std::map<std::string, std::vector<OntologyFieldDecl>, std::less<>>;
using RelationDecls = std::map<std::string, OntologyRelationDecl, std::less<>>;

// Lookup key to positions (or tuple keys), ascending.
using LookupIndex = TextMap<std::vector<std::size_t>>;
using RelationPositionIndex = TextMap<std::vector<std::string>>;

inline constexpr std::string_view kAtomBatchContext = "atom_batch";

AtomIndex build_atom_index(const std::vector<CheckpointAtomBatch>& batches);

struct BaseSupports {
  RelationSupports supports;
  AtomRowOccurrences occurrences;
};
Eval<BaseSupports> build_atom_relation_supports(const std::vector<CheckpointAtomBatch>& batches,
                                                const RelationDecls& relations, const FieldDecls& fields);

// The first cell that does not fit its declared type fails with the wrong-type error.
Eval<void> validate_relation_tuple(std::string_view context, std::string_view relation,
                                   const std::vector<OntologyFieldDecl>& fields, const Tuple& tuple);

LookupIndex build_atom_value_index(const std::vector<AtomOccurrence>& occurrences);
LookupIndex build_atom_observation_index(const std::vector<AtomOccurrence>& occurrences);
RelationPositionIndex build_relation_position_index(const RelationTuples& tuples, std::size_t position);

void apply_relation_supports(RelationSupports& target, const RelationSupports& source);
RelationValues supports_to_relation_values(const RelationSupports& supports);
RelationValues relation_values_for_stratum(const RelationSupports& visible, const RelationSupports& stratum,
                                           const std::vector<std::string>& relations);
RelationSupports merge_visible_supports(const RelationSupports& derived, const RelationSupports& asserted,
                                        const RelationSupports& retracted, const std::vector<std::string>& relations);
RelationSupports merge_provenance_supports(const RelationSupports& visible, const RelationSupports& assertions,
                                           const RelationSupports& retractions);

}  // namespace tesmar::shell::evaluator
