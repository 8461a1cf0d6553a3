// The Studio's display records of the rule graph, the ontology sources and renderings, the
// model-theory summary (the Studio's copy of the engine's program analyses) and replay runs
// and fixtures, with the one query that belongs to them: the rule-shape labels of a relation.
// Filled by the live data client and the demonstration data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/model/read_model.hpp"

namespace tesmar::studio::model {

enum class GraphNodeKind { Base, Derived, Asserted, Intent };
enum class RuleShapeBadge { Star, Guarded, FrontierGuarded, Acyclic, Unconstrained };
enum class NodeMonotonicity { Monotonic, NonMonotonic };
enum class GraphEdgeKind { Positive, Negation, Retraction };

// "Base", "Derived", "Asserted", "Intent".
std::string_view label_text(GraphNodeKind kind);
// "STAR", "GUARD", "F-GUARD", "ACYCLIC", "UNCONS".
std::string_view badge_text(RuleShapeBadge badge);
// "positive", "negation", "retraction".
std::string_view label_text(GraphEdgeKind kind);

// One relation of the rule graph.
struct GraphNode {
  std::string relation;
  std::vector<std::string> non_monotonicity_reasons;  // "negated relation: slot_hold_active"
  std::optional<std::string> namespace_name;          // "_root", "intent"; absent for the base atom node
  std::uint32_t stratum = 0;
  std::optional<NodeMonotonicity> monotonicity;  // absent: unknown, no badge
  GraphNodeKind kind = GraphNodeKind::Base;
  std::optional<RuleShapeBadge> rule_shape;  // absent: no badge
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

// Runs from the relation read to the relation derived.
struct GraphEdge {
  std::string from;
  std::string to;
  GraphEdgeKind kind = GraphEdgeKind::Positive;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

struct Stratum {
  std::string label;  // "base atoms"
  std::vector<std::string> relations;
  std::uint32_t index = 0;
  friend bool operator==(const Stratum&, const Stratum&) = default;
};

struct RuleGraph {
  std::string description;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<Stratum> strata;
  friend bool operator==(const RuleGraph&, const RuleGraph&) = default;
};

struct InvariantCoverage {
  std::string invariant;
  std::vector<std::string> relations;  // the relations the invariant reads
  friend bool operator==(const InvariantCoverage&, const InvariantCoverage&) = default;
};

// A relation's compiled rules in the rule language and as first-order logic.
struct OntologyRuleRendering {
  std::string relation;
  std::string datalog;
  std::string logic;
  friend bool operator==(const OntologyRuleRendering&, const OntologyRuleRendering&) = default;
};

struct OntologySourceFile {
  std::string path;
  std::string language;  // "md" for a prompt, "json" for a schema, ...
  std::optional<std::string> contents;
  // Set instead of `contents` when the file is missing from the prompt bundle.
  std::optional<std::string> error;
  friend bool operator==(const OntologySourceFile&, const OntologySourceFile&) = default;
};

// "{kind} path {path} is not included in the current prompt bundle." with "Prompt" or "Schema".
std::string missing_from_prompt_bundle(std::string_view kind, std::string_view path);

struct OntologyLlmModelContext {
  std::string model;
  std::optional<std::string> provider;
  std::optional<std::string> schema;
  friend bool operator==(const OntologyLlmModelContext&, const OntologyLlmModelContext&) = default;
};

// The prompt context of one model-backed relation.
struct OntologyLlmPromptContext {
  std::string relation;
  std::string agent;
  std::vector<std::string> relation_roles;
  std::optional<std::string> trigger_intent;
  std::optional<std::string> prompt_path;
  std::optional<OntologySourceFile> prompt_source;
  std::optional<std::string> schema_path;
  std::optional<OntologySourceFile> schema_source;
  std::vector<OntologyLlmModelContext> model_contexts;
  std::optional<std::string> prompt_bundle;
  friend bool operator==(const OntologyLlmPromptContext&, const OntologyLlmPromptContext&) = default;
};

struct GraphBundle {
  std::string version;  // "tesmar-graph-bundle-v1"
  std::string evaluator_digest;
  RuleGraph rule_graph;
  std::vector<OntologyRuleRendering> rule_renderings;
  std::vector<OntologyLlmPromptContext> prompt_contexts;
  std::vector<OntologySourceFile> mapper_sources;
  std::vector<OntologySourceFile> schema_sources;
  std::vector<InvariantCoverage> invariant_coverage;
  friend bool operator==(const GraphBundle&, const GraphBundle&) = default;
};

struct RuleShapeResult {
  std::string rule_id;
  std::string head_relation;
  std::string monotonicity;         // "monotonic" or "non_monotonic"
  std::vector<std::string> labels;  // "guarded", "frontier_guarded", "acyclic", "star_join_friendly", "unconstrained"
  std::uint32_t stratum = 0;
  friend bool operator==(const RuleShapeResult&, const RuleShapeResult&) = default;
};

struct StratumSummary {
  std::vector<std::string> relations;
  std::vector<std::string> lower_dependencies;
  std::vector<std::string> rule_ids;
  std::string monotonicity;
  std::uint32_t stratum = 0;
  friend bool operator==(const StratumSummary&, const StratumSummary&) = default;
};

struct NamespacePartitionSummary {
  std::string partition_id;  // "partition.booking"
  std::optional<std::string> namespace_label;
  std::vector<std::string> namespaces;
  std::vector<std::string> relations;
  std::vector<std::uint32_t> strata;
  std::string monotonicity;
  std::vector<std::string> disjoint_from;
  std::vector<std::string> rule_ids;
  std::vector<std::string> invariants;
  bool monotonic = false;
  friend bool operator==(const NamespacePartitionSummary&, const NamespacePartitionSummary&) = default;
};

struct ModelTheorySummary {
  std::vector<RuleShapeResult> rule_shapes;
  std::vector<StratumSummary> strata;
  std::vector<NamespacePartitionSummary> partitions;
  std::uint64_t monotonic_rules = 0;
  std::uint64_t non_monotonic_rules = 0;
  std::uint64_t monotonic_strata = 0;
  std::uint64_t non_monotonic_strata = 0;
  friend bool operator==(const ModelTheorySummary&, const ModelTheorySummary&) = default;

  // The labels of the rules whose head is `relation` (exact match), each once: "unconstrained"
  // first, then "guarded", "frontier_guarded", "acyclic", "star_join_friendly", then any other
  // text in byte order.
  std::vector<std::string> rule_shape_labels_for_relation(std::string_view relation) const;
};

struct StepDiffEntry {
  std::string relation;
  std::vector<std::string> fields;
  std::string rule_id;
  friend bool operator==(const StepDiffEntry&, const StepDiffEntry&) = default;
};

// One replayed observation.
struct StepDiff {
  std::string observation;  // in a fixture replay "{fixture path}#{step}"
  std::string timestamp;
  std::string summary;
  std::vector<StepDiffEntry> facts_added;
  std::vector<StepDiffEntry> facts_removed;
  std::vector<StepDiffEntry> intents_derived;
  friend bool operator==(const StepDiff&, const StepDiff&) = default;
};

struct ReplayRun {
  std::string fixture;  // "happy-path"
  std::string evaluator_id;
  std::string evaluator_label;
  std::vector<DerivedFact> facts;  // the final worldview
  std::vector<StepDiff> steps;
  std::uint64_t duration_ms = 0;
  std::uint32_t step_count = 0;
  friend bool operator==(const ReplayRun&, const ReplayRun&) = default;
};

struct ReplayFixture {
  std::string name;  // "happy-path.jsonl"
  std::string path;
  std::string description;
  std::string last_run_at;
  std::uint32_t observation_count = 0;
  std::uint32_t expected_fact_count = 0;
  std::uint32_t matched_fact_count = 0;
  std::uint32_t invariant_violation_count = 0;
  FixtureMembershipStatus status = FixtureMembershipStatus::Pass;
  friend bool operator==(const ReplayFixture&, const ReplayFixture&) = default;
};

}  // namespace tesmar::studio::model
