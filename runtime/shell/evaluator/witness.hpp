// Clause witnesses: for one clause of one derivation, the evidence on which the clause held
// (the fact, mapper atom or atom row it matched, the patterns under which a negation held, the
// helper call or aggregate it evaluated). Rows carry them, justifications store them sorted,
// and checkpoints keep them, so their one JSON form is covered by the revision digest.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/ontology.hpp"

namespace tesmar::shell::evaluator {

using core::canonical::CanonicalValue;
// Variable name to value, in byte order of the name.
using Bindings = std::map<std::string, CanonicalValue, std::less<>>;

struct ProvenancePatternValue {
  enum class Kind { Any, Exact };
  Kind kind = Kind::Any;
  CanonicalValue value;  // Exact only

  static ProvenancePatternValue any() { return {}; }
  static ProvenancePatternValue exact(CanonicalValue v) { return {Kind::Exact, std::move(v)}; }
  friend bool operator==(const ProvenancePatternValue&, const ProvenancePatternValue&) = default;
};

struct RelationWitness {
  std::string relation;
  CanonicalValue tuple;
  std::string fact_id;
  Bindings bindings;
  friend bool operator==(const RelationWitness&, const RelationWitness&) = default;
};

struct AtomRowWitness {
  std::string relation;
  std::string atom_id;
  std::string observation_ref;
  std::string mapper;
  std::string mapper_output_digest;
  std::string batch_id;
  CanonicalValue tuple;
  std::vector<std::string> field_cell_ids;
  Bindings bindings;
  friend bool operator==(const AtomRowWitness&, const AtomRowWitness&) = default;
};

struct AtomWitness {
  std::string predicate;
  std::string observation_ref;
  CanonicalValue value;
  std::string batch_id;
  Bindings bindings;
  friend bool operator==(const AtomWitness&, const AtomWitness&) = default;
};

struct NegatedRelationWitness {
  std::string relation;
  std::string negation_id;
  std::vector<ProvenancePatternValue> pattern;
  std::vector<std::string> blocking_fact_ids;
  friend bool operator==(const NegatedRelationWitness&, const NegatedRelationWitness&) = default;
};

struct NegatedAtomWitness {
  std::string predicate;
  std::string negation_id;
  ProvenancePatternValue observation_pattern;
  ProvenancePatternValue value_pattern;
  std::vector<std::string> blocking_batch_ids;
  friend bool operator==(const NegatedAtomWitness&, const NegatedAtomWitness&) = default;
};

struct HelperCallWitness {
  std::string helper;
  std::string helper_id;
  std::vector<CanonicalValue> arguments;
  CanonicalValue output;
  friend bool operator==(const HelperCallWitness&, const HelperCallWitness&) = default;
};

struct AggregateWitness {
  std::string aggregate_id;
  OntologyAggregateOp op = OntologyAggregateOp::Count;
  std::string relation;
  Bindings group_bindings;
  CanonicalValue value;
  std::vector<std::string> contributing_fact_ids;
  std::vector<CanonicalValue> contributing_tuples;
  std::vector<CanonicalValue> contributing_values;
  friend bool operator==(const AggregateWitness&, const AggregateWitness&) = default;
};

// Alternatives in the order of their kind index (part of the format).
using ProvenanceWitnessDetail = std::variant<RelationWitness, AtomRowWitness, AtomWitness, NegatedRelationWitness,
                                             NegatedAtomWitness, HelperCallWitness, AggregateWitness>;

struct ProvenanceClauseWitness {
  std::uint32_t clause_ordinal = 0;
  ProvenanceWitnessDetail detail;
  friend bool operator==(const ProvenanceClauseWitness&, const ProvenanceClauseWitness&) = default;
};

void write_json(core::json::Writer& w, const Bindings& bindings);
void write_json(core::json::Writer& w, const ProvenancePatternValue& pattern);
void write_json(core::json::Writer& w, const ProvenanceClauseWitness& witness);
std::string to_json(const ProvenancePatternValue& pattern, core::json::Layout layout = core::json::Layout::Compact);
std::string to_json(const ProvenanceClauseWitness& witness, core::json::Layout layout = core::json::Layout::Compact);
core::json::Value to_json_value(const ProvenanceClauseWitness& witness);

std::expected<ProvenancePatternValue, core::json::Error> pattern_from_json_value(const core::json::Value& value);
std::expected<ProvenanceClauseWitness, core::json::Error> witness_from_json_value(const core::json::Value& value);
std::expected<ProvenanceClauseWitness, core::json::Error> witness_from_json(std::string_view text);
std::expected<Bindings, core::json::Error> bindings_from_json_value(const core::json::Value& value);

}  // namespace tesmar::shell::evaluator
