// Provenance neighbourhood extraction: builds the whole provenance graph of a checkpoint state
// (facts, intents, contradictions, invariant violations, atom batches and the observations behind
// them, mutations, justifications and their clause witnesses) and selects the neighbourhood of a
// seed: its upstream closure, widened by `radius` hops in either direction. Pure: no store, no
// I/O, no threads; the same inputs give the same output byte for byte. Graph walks use explicit
// work lists, so deep graphs cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shell/evaluator/state.hpp"
#include "shell/provenance/neighborhood.hpp"
#include "shell/store/types.hpp"

namespace tesmar::shell::provenance {

struct ProvenanceNeighborhoodError {
  enum class Kind { MissingFact, MissingIntent, MissingContradiction, MissingInvariantViolation, MissingObservation };
  Kind kind = Kind::MissingFact;
  std::string id;
  friend bool operator==(const ProvenanceNeighborhoodError&, const ProvenanceNeighborhoodError&) = default;
};
std::string message(const ProvenanceNeighborhoodError& e);

// Violation id to the ids of the facts or intents that support it (computed by the caller).
using InvariantSupports = std::map<std::string, std::vector<std::string>, std::less<>>;

class ProvenanceNeighborhoodExtractor {
 public:
  // Builds the graph; the inputs are only read.
  ProvenanceNeighborhoodExtractor(const evaluator::EvaluatorCheckpointState& state,
                                  const std::vector<store::StoredObservation>& observations,
                                  const InvariantSupports& invariant_supports);

  [[nodiscard]] std::expected<ProvenanceNeighborhood, ProvenanceNeighborhoodError> extract_neighborhood(
      ProvenanceNeighborhoodSeed seed, std::uint32_t radius) const;

 private:
  using IdMap = std::map<std::string, std::string, std::less<>>;
  using EdgeKey = std::tuple<std::string, std::string, int, std::int64_t>;

  std::string register_node(std::string_view prefix, const std::string& stable_id,
                            ProvenanceNeighborhoodNodeDetail detail);
  std::string register_mutation_node(std::string_view prefix, const evaluator::MutationRecord& record, bool assertion);
  void push_edge(const std::string& from, const std::string& to, ProvenanceNeighborhoodEdgeKind kind,
                 std::optional<std::uint32_t> clause_ordinal = std::nullopt);
  std::string ensure_observation_node(const std::string& observation_ref);
  void connect_mutation_observations(const std::vector<std::string>& observation_refs, const std::string& node_id);
  std::optional<std::string> lookup_node_for_fact_like(std::string_view id) const;
  // The graph with nodes numbered in id order, for the walks that run once per selected node.
  struct NumberedGraph {
    std::vector<std::vector<std::size_t>> incoming;  // node number -> source node numbers
    std::vector<const std::string*> observed_at;     // node number -> observation time, or null
    std::map<std::string_view, std::size_t, std::less<>> number;
  };
  NumberedGraph number_graph() const;
  // The distinct observation times of the node and all its ancestors, ascending. `stamp` and
  // `generation` mark visited nodes without clearing between walks.
  std::vector<std::string> collect_observed_at_values(const NumberedGraph& graph, std::size_t node,
                                                      std::vector<std::uint32_t>& stamp,
                                                      std::uint32_t generation) const;
  void add_justification(const evaluator::ProvenanceEdge& edge, const evaluator::ProvenanceRuleJustification& j);

  std::vector<ProvenanceNeighborhoodEdge> edges_;
  std::map<std::string, ProvenanceNeighborhoodNode, std::less<>> nodes_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> incoming_edges_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> adjacent_edges_;
  std::map<EdgeKey, std::size_t> edge_index_;
  IdMap fact_nodes_, intent_nodes_, contradiction_nodes_, invariant_nodes_, observation_nodes_, atom_batch_nodes_,
      assertion_nodes_, retraction_nodes_;
  std::map<std::string, const store::StoredObservation*, std::less<>> stored_by_ref_;
};

// Builds the graph, extracts once and drops it.
[[nodiscard]] std::expected<ProvenanceNeighborhood, ProvenanceNeighborhoodError> extract_neighborhood(
    const evaluator::EvaluatorCheckpointState& state, const std::vector<store::StoredObservation>& observations,
    const InvariantSupports& invariant_supports, ProvenanceNeighborhoodSeed seed, std::uint32_t radius);

}  // namespace tesmar::shell::provenance
