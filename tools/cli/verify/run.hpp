// The verification run: every selected fixture replayed through the product and shadow
// evaluators, compared with its expectation file (missing tuples explained), checked for
// determinism on fresh stores, its invariant violations reduced to counterexamples and its
// generated variants probed; around the fixtures the composition subchecks and the secret
// audits. The outcome is ten named checks, a summary and a verdict, and one bundle per app,
// `generated/verification/<app_id>.json`, which holds no time and no duration so that verifying
// an unchanged app twice writes the same bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/analysis/records.hpp"
#include "cli/lang/ir.hpp"
#include "cli/verify/context.hpp"
#include "shell/inspection/summaries.hpp"

namespace tesmar::cli::verify {

struct NonMonotonicReasonCount {
  std::string reason;
  std::uint64_t count = 0;
};

struct VerificationMonotonicityReport {
  std::uint64_t monotonic_rules = 0;
  std::uint64_t non_monotonic_rules = 0;
  std::uint64_t monotonic_strata = 0;
  std::uint64_t non_monotonic_strata = 0;
  std::vector<NonMonotonicReasonCount> non_monotonic_reasons;
  void write_json(Writer& w) const;
};

VerificationMonotonicityReport monotonicity_report(const analysis::OntologyAnalysisReport& analysis);

struct VerificationInputs {
  std::filesystem::path app_dir;
  std::string app_id;
  std::string app_version;
  std::string evaluator_digest;
  std::optional<std::string> prompt_bundle_digest;
  bool llm_complete_active = false;
  const lang::ir::Program* program = nullptr;
  const analysis::OntologyAnalysisReport* analysis = nullptr;
  const shell::evaluator::EvaluatorRuntime* product = nullptr;
  const shell::replay::ShadowEvaluatorRuntime* shadow = nullptr;
  std::vector<shell::replay::MapperEntry> mappers;
  std::vector<std::filesystem::path> fixtures;
  // Every fixture file of the app, for the composition report's invariant coverage.
  std::vector<std::filesystem::path> app_fixtures;
  const shell::redaction::RedactionPolicy* policy = nullptr;
  std::optional<std::filesystem::path> composition_report;
};

struct VerificationRun {
  shell::inspection::VerifySummary summary;
  std::vector<std::string> authority_warnings;
  std::vector<VerificationCheck> checks;
  VerificationMonotonicityReport monotonicity;
  std::vector<std::string> diff_previews;
  bool passed = false;
};

Result<VerificationRun> run_verification(const VerificationInputs& inputs);

// Removes what changes from run to run (times, durations) and cuts counterexample paths to
// their part from "generated/verification/" on.
void normalize_verification_bundle_json(core::json::Value& bundle);

}  // namespace tesmar::cli::verify
