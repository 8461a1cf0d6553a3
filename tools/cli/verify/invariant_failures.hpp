// Invariant failure reports: each invariant violation of a fixture's product replay with the
// facts that support it, the rule traces behind them and a counterexample fixture (the fixture's
// observations reduced while the same violation persists), written redacted beside the bundle.
// Also the candidate-authority lint: committed tuples of "candidate." relations that no rule
// leads out of the "candidate." names.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/verify/context.hpp"
#include "cli/verify/shadow_diff.hpp"

namespace tesmar::cli::verify {

struct InvariantFailureReport {
  std::string invariant;
  CanonicalValue parameters;
  std::optional<SpanReport> source_span;
  std::vector<WorldTuple> supporting_facts;
  std::vector<RuleTraceReport> provenance_trace;
  CounterexampleReport counterexample;
  void write_json(Writer& w) const;
};

Result<std::vector<InvariantFailureReport>> invariant_failure_reports(
    const VerifyContext& ctx, std::string_view fixture, const std::vector<Observation>& observations,
    const shell::evaluator::EvaluatorCheckpointState& state, std::vector<shell::redaction::RedactionFinding>& findings);

// The facts of `state` that match the invariant's positive relation atoms and aggregate sources
// under the violation's parameters.
std::vector<const shell::evaluator::MaterializedFact*> supporting_facts(
    const lang::ir::Invariant& invariant, const CanonicalValue& parameters,
    const shell::evaluator::EvaluatorCheckpointState& state);

struct CandidateAuthorityWarning {
  std::string relation;
  std::uint64_t tuple_count = 0;
  std::vector<CanonicalValue> sample_tuples;
  std::string detail;
  void write_json(Writer& w) const;
};

// The candidate relations from which some chain of rules leads to a relation outside
// "candidate." (an acceptance or review path). Every other candidate relation, also one the
// rules never mention, has none.
std::set<std::string> accepted_candidate_relations(const lang::ir::Program& program);

std::vector<CandidateAuthorityWarning> candidate_authority_warnings(
    std::string_view fixture, const shell::evaluator::EvaluatorCheckpointState& state,
    const std::set<std::string>& accepted);

}  // namespace tesmar::cli::verify
