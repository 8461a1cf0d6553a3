// Provenance neighbourhoods: the part of a lineage's provenance graph that lies around one seed
// (a fact, intent, contradiction, invariant violation or observation). These are the records and
// their one JSON form, written by the command layer, the development server and the inspection
// protocol and read back by the inspection client and the Studio; `extractor.hpp` builds them
// from a checkpoint state. Every record owns its strings and copies deeply.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/canonical/atom.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/ontology.hpp"
#include "shell/evaluator/witness.hpp"

namespace tesmar::shell::provenance {

namespace json = core::json;
using core::canonical::CanonicalAtom;
using core::canonical::CanonicalValue;
using evaluator::Bindings;
using evaluator::ProvenancePatternValue;

struct ProvenanceNeighborhoodSeed {
  enum class Kind { Fact, Intent, Contradiction, Invariant, Observation };
  Kind kind = Kind::Fact;
  // The fact id (facts and intents), contradiction id, violation id or observation reference.
  std::string id;

  static ProvenanceNeighborhoodSeed fact(std::string id) { return {Kind::Fact, std::move(id)}; }
  static ProvenanceNeighborhoodSeed intent(std::string id) { return {Kind::Intent, std::move(id)}; }
  static ProvenanceNeighborhoodSeed contradiction(std::string id) { return {Kind::Contradiction, std::move(id)}; }
  static ProvenanceNeighborhoodSeed invariant(std::string id) { return {Kind::Invariant, std::move(id)}; }
  static ProvenanceNeighborhoodSeed observation(std::string ref) { return {Kind::Observation, std::move(ref)}; }
  friend bool operator==(const ProvenanceNeighborhoodSeed&, const ProvenanceNeighborhoodSeed&) = default;

  void write_json(json::Writer& w) const;
  [[nodiscard]] static std::expected<ProvenanceNeighborhoodSeed, json::Error> from_json_value(const json::Value& value);
};
// "fact", "intent", "contradiction", "invariant", "observation".
std::string_view seed_kind_name(ProvenanceNeighborhoodSeed::Kind kind);

struct ObservedAtSpan {
  std::string start;
  std::string end;
  friend bool operator==(const ObservedAtSpan&, const ObservedAtSpan&) = default;
};

struct ProvenanceTimeMetadata {
  std::string first_observed_at;
  std::string latest_observed_at;
  std::uint64_t source_observation_count = 0;      // distinct observed-at texts, not observations
  std::optional<ObservedAtSpan> observed_at_span;  // only when first and latest differ
  friend bool operator==(const ProvenanceTimeMetadata&, const ProvenanceTimeMetadata&) = default;
};

enum class ProvenanceNeighborhoodEdgeKind {
  Justifies,
  ClauseWitness,
  ObservationSource,
  AggregateContribution,
  NegationBlocker,
  InvariantSupport,
  ContradictionSupport,
};
// The snake_case JSON name ("justifies", "clause_witness", ...).
std::string_view edge_kind_name(ProvenanceNeighborhoodEdgeKind kind);

struct ProvenanceNeighborhoodEdge {
  std::string from;
  std::string to;
  ProvenanceNeighborhoodEdgeKind kind = ProvenanceNeighborhoodEdgeKind::Justifies;
  std::optional<std::uint32_t> clause_ordinal;  // clause_witness edges only
  friend bool operator==(const ProvenanceNeighborhoodEdge&, const ProvenanceNeighborhoodEdge&) = default;

  void write_json(json::Writer& w) const;
  [[nodiscard]] static std::expected<ProvenanceNeighborhoodEdge, json::Error> from_json_value(const json::Value& value);
};

// The node details, one struct per kind; the variant's alternatives are in the order of the
// kinds' declaration (part of the format).
struct FactNode {
  std::string relation;
  CanonicalValue value;
  friend bool operator==(const FactNode&, const FactNode&) = default;
};
struct IntentNode {
  std::string relation;
  CanonicalValue value;
  friend bool operator==(const IntentNode&, const IntentNode&) = default;
};
struct ContradictionNode {
  std::string relation;
  CanonicalValue value;
  friend bool operator==(const ContradictionNode&, const ContradictionNode&) = default;
};
struct AssertionNode {
  std::string relation;
  CanonicalValue value;
  std::vector<std::string> rule_ids;          // omitted from JSON when empty
  std::vector<std::string> observation_refs;  // omitted from JSON when empty
  friend bool operator==(const AssertionNode&, const AssertionNode&) = default;
};
struct RetractionNode {
  std::string relation;
  CanonicalValue value;
  std::vector<std::string> rule_ids;
  std::vector<std::string> observation_refs;
  friend bool operator==(const RetractionNode&, const RetractionNode&) = default;
};
struct InvariantNode {
  std::string invariant;
  CanonicalValue parameters;
  friend bool operator==(const InvariantNode&, const InvariantNode&) = default;
};
struct JustificationNode {
  std::string rule_id;
  std::uint64_t stratum = 0;
  Bindings bindings;
  std::string head_relation;
  CanonicalValue head_tuple;
  friend bool operator==(const JustificationNode&, const JustificationNode&) = default;
};
struct AggregateNode {
  evaluator::OntologyAggregateOp op = evaluator::OntologyAggregateOp::Count;
  std::string relation;
  Bindings group_bindings;
  CanonicalValue value;
  std::vector<std::string> contributing_fact_ids;   // omitted when empty
  std::vector<CanonicalValue> contributing_tuples;  // omitted when empty
  std::vector<CanonicalValue> contributing_values;  // omitted when empty
  friend bool operator==(const AggregateNode&, const AggregateNode&) = default;
};
struct NegatedRelationNode {
  std::string relation;
  std::vector<ProvenancePatternValue> pattern;
  std::vector<std::string> blocking_fact_ids;  // omitted when empty
  friend bool operator==(const NegatedRelationNode&, const NegatedRelationNode&) = default;
};
struct NegatedAtomNode {
  std::string predicate;
  ProvenancePatternValue observation_pattern;
  ProvenancePatternValue value_pattern;
  std::vector<std::string> blocking_batch_ids;  // omitted when empty
  friend bool operator==(const NegatedAtomNode&, const NegatedAtomNode&) = default;
};
struct HelperCallNode {
  std::string helper;
  std::vector<CanonicalValue> arguments;
  CanonicalValue output;
  friend bool operator==(const HelperCallNode&, const HelperCallNode&) = default;
};
struct AtomBatchNode {
  std::string observation_ref;
  std::string mapper_name;
  std::string mapper_output_digest;
  std::vector<CanonicalAtom> atoms;
  friend bool operator==(const AtomBatchNode&, const AtomBatchNode&) = default;
};
// Every field is absent when no stored observation carries the node's reference.
struct ObservationNode {
  std::optional<std::string> lineage_id;
  std::optional<std::uint64_t> observation_id;
  std::optional<std::string> observation_address;  // "{lineage}#{id}"
  std::optional<std::string> observation_kind;
  std::optional<std::string> observed_at;  // also read from "timestamp"
  std::optional<std::string> source;
  friend bool operator==(const ObservationNode&, const ObservationNode&) = default;
};

using ProvenanceNeighborhoodNodeDetail =
    std::variant<FactNode, IntentNode, ContradictionNode, AssertionNode, RetractionNode, InvariantNode,
                 JustificationNode, AggregateNode, NegatedRelationNode, NegatedAtomNode, HelperCallNode, AtomBatchNode,
                 ObservationNode>;
// The detail's `kind` text ("fact", ..., "negated_relation", "atom_batch", "observation").
std::string_view node_kind_name(const ProvenanceNeighborhoodNodeDetail& detail);

struct ProvenanceNeighborhoodNode {
  std::string node_id;    // kind prefix, ":", stable id
  std::string stable_id;  // the underlying record's own id
  std::optional<ProvenanceTimeMetadata> time;
  ProvenanceNeighborhoodNodeDetail detail;
  friend bool operator==(const ProvenanceNeighborhoodNode&, const ProvenanceNeighborhoodNode&) = default;

  // One flat object: node_id, stable_id, time when present, then kind and the detail's keys.
  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  [[nodiscard]] static std::expected<ProvenanceNeighborhoodNode, json::Error> from_json_value(const json::Value& value);
};

struct ProvenanceNeighborhood {
  std::uint32_t radius = 0;
  ProvenanceNeighborhoodSeed seed;
  std::string center_node_id;
  std::vector<ProvenanceNeighborhoodNode> nodes;  // ascending node_id
  std::vector<ProvenanceNeighborhoodEdge> edges;
  friend bool operator==(const ProvenanceNeighborhood&, const ProvenanceNeighborhood&) = default;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  [[nodiscard]] static std::expected<ProvenanceNeighborhood, json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<ProvenanceNeighborhood, json::Error> from_json_value(const json::Value& value);
};

}  // namespace tesmar::shell::provenance
