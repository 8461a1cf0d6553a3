// The records of a checkpoint state: the atom batches that went in, and the facts, intents,
// mutations, contradictions, invariant violations and provenance edges that came out. Each
// has one JSON form (keys in declaration order), a strict reader and a text sort key that
// canonicalization sorts by.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/canonical/atom.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/justification.hpp"
#include "shell/evaluator/ontology.hpp"

namespace tesmar::shell::evaluator {

namespace json = core::json;
using core::canonical::CanonicalAtom;

// The atoms that one mapper produced for one observation.
struct CheckpointAtomBatch {
  std::string batch_id;
  std::uint64_t observation_id = 0;
  std::string observation_ref;
  std::string observed_at;
  std::string mapper_name;
  std::string mapper_output_digest;
  std::vector<CanonicalAtom> atoms;
  friend bool operator==(const CheckpointAtomBatch&, const CheckpointAtomBatch&) = default;
};

struct MaterializedFact {
  std::string fact_id;
  std::string relation;
  CanonicalValue value;
  friend bool operator==(const MaterializedFact&, const MaterializedFact&) = default;
  // The relation, a colon and the compact JSON.
  std::string sort_key() const;
};

struct ProvenanceEdge {
  std::string derived_id;
  std::uint32_t edge_ordinal = 0;
  std::string source_kind;
  std::string source_id;
  std::optional<std::string> justification_id;
  std::optional<ProvenanceRuleJustification> rule_justification;
  friend bool operator==(const ProvenanceEdge&, const ProvenanceEdge&) = default;
  std::string canonical_sort_key() const;
};

struct MutationRecord {
  std::string mutation_id;
  std::string relation;
  CanonicalValue value;
  OntologyMutation mutation = OntologyMutation::Assert;
  std::vector<std::string> rule_ids;
  std::vector<std::string> observation_refs;
  friend bool operator==(const MutationRecord&, const MutationRecord&) = default;
};

struct MaterializedContradiction {
  std::string contradiction_id;
  std::string relation;
  CanonicalValue value;
  std::vector<std::string> rule_ids;
  std::vector<std::string> observation_refs;
  std::vector<MutationRecord> assertions;
  std::vector<MutationRecord> retractions;
  friend bool operator==(const MaterializedContradiction&, const MaterializedContradiction&) = default;
};

struct InvariantViolation {
  std::string violation_id;
  std::string invariant;
  CanonicalValue parameters;
  friend bool operator==(const InvariantViolation&, const InvariantViolation&) = default;
};

void write_json(json::Writer& w, const CheckpointAtomBatch& batch);
void write_json(json::Writer& w, const MaterializedFact& fact);
void write_json(json::Writer& w, const ProvenanceEdge& edge);
void write_json(json::Writer& w, const MutationRecord& record);
void write_json(json::Writer& w, const MaterializedContradiction& contradiction);
void write_json(json::Writer& w, const InvariantViolation& violation);

// Compact (canonical) text of any record above.
template <typename T>
std::string record_json(const T& record, json::Layout layout = json::Layout::Compact) {
  json::Writer w(layout);
  write_json(w, record);
  return w.take_text();
}

std::expected<CheckpointAtomBatch, json::Error> batch_from_json_value(const json::Value& value);
std::expected<MaterializedFact, json::Error> fact_from_json_value(const json::Value& value);
std::expected<ProvenanceEdge, json::Error> edge_from_json_value(const json::Value& value);
std::expected<MutationRecord, json::Error> mutation_record_from_json_value(const json::Value& value);
std::expected<MaterializedContradiction, json::Error> contradiction_from_json_value(const json::Value& value);
std::expected<InvariantViolation, json::Error> violation_from_json_value(const json::Value& value);

std::string checkpoint_batch_sort_key(const CheckpointAtomBatch& batch);
std::string mutation_record_sort_key(const MutationRecord& record);
std::string contradiction_sort_key(const MaterializedContradiction& contradiction);
std::string invariant_violation_sort_key(const InvariantViolation& violation);

}  // namespace tesmar::shell::evaluator
