// Generated scenarios: a small deterministic set of variants of each fixture (one observation
// left out, proper prefixes, neighbours exchanged, the reversal), each replayed through the
// product and shadow evaluators and checked for determinism on fresh stores. A failing variant
// is reduced (one observation removed at a time while it still fails, within the run's work
// budget of replays) and written as a redacted counterexample fixture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/verify/context.hpp"
#include "cli/verify/shadow_diff.hpp"

namespace tesmar::cli::verify {

struct GeneratedScenario {
  std::string label;
  std::vector<Observation> observations;
};

struct GeneratedScenarioFailureSnapshot {
  std::string detail;
  std::string product_world_digest;
  std::string shadow_world_digest;
  ShadowDiffReport diff;
  bool determinism_diverged = false;
  bool shadow_diverged = false;
};

struct GeneratedScenarioFailure {
  std::string scenario;
  GeneratedScenarioFailureSnapshot snapshot;
  CounterexampleReport counterexample;
  void write_json(Writer& w) const;
};

struct GeneratedScenarioReport {
  VerificationStatus status = VerificationStatus::Passed;
  std::uint64_t scenario_count = 0;
  std::vector<GeneratedScenarioFailure> failures;
  void write_json(Writer& w) const;
};

// Ascending distinct indexes in 0..count, at most `limit` of them (all when count <= limit).
std::vector<std::uint64_t> sample_indexes(std::uint64_t count, std::uint64_t limit);

// The variants of a fixture in generation order, identical sequences dropped.
std::vector<GeneratedScenario> generate_scenarios(std::string_view fixture,
                                                  const std::vector<Observation>& observations);

// Nothing when the sequence passes; the failure otherwise.
Result<std::optional<GeneratedScenarioFailureSnapshot>> probe_generated_scenario(
    const VerifyContext& ctx, std::string_view label, const std::vector<Observation>& observations);

// The scenario step of one fixture; the findings of the counterexample audit are appended.
Result<GeneratedScenarioReport> run_generated_scenarios(const VerifyContext& ctx, std::string_view fixture,
                                                        const std::vector<Observation>& observations,
                                                        std::vector<shell::redaction::RedactionFinding>& findings);

// Removes runs of observations while `still_fails` holds, halving the run length down to one
// and then repeating single removals until none can go (the result is then minimal: removing
// any one observation loses the failure), never below one observation; stops after `budget`
// tries and says so.
struct Reduction {
  std::vector<Observation> observations;
  bool stopped = false;
};
Result<Reduction> reduce_observations(std::vector<Observation> observations, std::uint64_t budget,
                                      const std::function<Result<bool>(const std::vector<Observation>&)>& still_fails);

}  // namespace tesmar::cli::verify
