// The checkpoint state: the atoms of a lineage up to one observation and everything the
// evaluator derived from them. Evaluation rebuilds the derived lists and canonicalizes; the
// revision digest is taken over the compact JSON of the canonical state, so equal inputs give
// byte-identical checkpoints.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "shell/evaluator/binding.hpp"
#include "shell/evaluator/records.hpp"

namespace tesmar::shell::evaluator {

struct EvaluatorCheckpointState {
  std::uint64_t observation_head = 0;
  std::vector<CheckpointAtomBatch> atom_batches;
  std::vector<MaterializedFact> facts;
  std::vector<MaterializedFact> intents;
  std::vector<MaterializedContradiction> contradictions;
  std::vector<MutationRecord> assertions;
  std::vector<MutationRecord> retractions;
  std::vector<InvariantViolation> invariant_violations;
  std::vector<ProvenanceEdge> provenance_edges;

  friend bool operator==(const EvaluatorCheckpointState&, const EvaluatorCheckpointState&) = default;

  // Sorts every list by its key and drops neighbours with the same identity; renumbers the
  // edge ordinals. Idempotent.
  void canonicalize();
  // hash_bytes("revision", compact JSON). Does not canonicalize.
  Eval<std::string> revision_digest() const;
  std::uint64_t atom_count() const;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  static std::expected<EvaluatorCheckpointState, json::Error> from_json(std::string_view text);
  static std::expected<EvaluatorCheckpointState, json::Error> from_json_value(const json::Value& value);
};

// The positions of the batches that canonicalization keeps, in canonical order.
std::vector<std::size_t> canonical_batch_order(const std::vector<CheckpointAtomBatch>& batches);

}  // namespace tesmar::shell::evaluator
