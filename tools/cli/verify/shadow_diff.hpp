// Shadow conformance: each tuple or invariant instance on which the product and the shadow
// reference replays disagree, explained from both sides (present or not, which rules derived it,
// which observations support it), and the rule traces that invariant failure reports carry.
//
// The provenance walks visit every derived id or tuple key at most once per walk (the supports
// reachable from a node do not depend on the path taken to it) and stop after the run's work
// budget of visited nodes; a summary or trace cut short says so (`truncated`).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/verify/records.hpp"
#include "shell/evaluator/justification.hpp"
#include "shell/replay/shadow_replay.hpp"

namespace tesmar::cli::verify {

struct ShadowTraceSummary {
  bool present = false;
  std::vector<std::string> rule_ids;
  std::vector<std::string> observation_refs;
  bool truncated = false;
  void write_json(Writer& w) const;
};

struct ShadowTupleDiffEntry {
  WorldTuple tuple;
  ShadowTraceSummary product;
  ShadowTraceSummary shadow;
  void write_json(Writer& w) const;
};

struct ShadowInvariantDiffEntry {
  WorldInvariantViolation violation;
  ShadowTraceSummary product;
  ShadowTraceSummary shadow;
  void write_json(Writer& w) const;
};

struct ShadowDiffReport {
  std::vector<ShadowTupleDiffEntry> missing_facts, unexpected_facts;
  std::vector<ShadowTupleDiffEntry> missing_intents, unexpected_intents;
  std::vector<ShadowTupleDiffEntry> missing_contradictions, unexpected_contradictions;
  std::vector<ShadowInvariantDiffEntry> missing_invariant_violations, unexpected_invariant_violations;
  bool is_empty() const { return entry_count() == 0; }
  std::size_t entry_count() const;
  void write_json(Writer& w) const;
};

struct RuleTraceReport {
  std::string rule_id;
  std::string head_relation;
  CanonicalValue head_tuple;
  std::optional<SpanReport> source_span;
  std::set<std::string> observation_refs;
  void write_json(Writer& w) const;
};

// An index over the product's final state: edges by derived id, batches by id, and the rules'
// source spans by rule id (empty when only summaries are wanted).
struct TraceContext {
  std::map<std::string, std::vector<const shell::evaluator::ProvenanceEdge*>, std::less<>> edges;
  std::map<std::string, const shell::evaluator::CheckpointAtomBatch*, std::less<>> batches;
  std::map<std::string, SpanReport, std::less<>> rules;
  TraceContext(const shell::evaluator::EvaluatorCheckpointState& state,
               std::map<std::string, SpanReport, std::less<>> rules);
};

// A walk's work counter: each visited node costs one unit; past the budget the walk stops.
struct WalkBudget {
  std::uint64_t remaining = 0;
  bool exhausted = false;
  bool take() {
    if (remaining == 0) {
      exhausted = true;
      return false;
    }
    --remaining;
    return true;
  }
};

// Adds the rule traces reachable from `derived_id` to `traces` (keyed by justification id).
void collect_rule_traces(std::string_view derived_id, const TraceContext& ctx,
                         std::map<std::string, RuleTraceReport>& traces, WalkBudget& budget);

ShadowDiffReport build_shadow_diff_report(const WorldStateDiff& diff,
                                          const shell::evaluator::EvaluatorCheckpointState& product,
                                          const shell::replay::ShadowEvaluatorState& shadow, std::uint64_t budget);

}  // namespace tesmar::cli::verify
