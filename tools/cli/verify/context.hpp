// What every check of a verification run borrows from the loaded app: the evaluator digest, the
// product and shadow evaluators, the mappers, the redaction policy, the rule program and the
// work budget of walks and reductions. Every replay of a fixture and of its variants runs with
// the same ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/lang/ir.hpp"
#include "cli/verify/records.hpp"
#include "shell/redaction/redaction_policy.hpp"
#include "shell/replay/replay.hpp"
#include "shell/replay/shadow_replay.hpp"

namespace tesmar::cli::verify {

struct VerifyContext {
  std::filesystem::path app_dir;
  std::string evaluator_digest;
  const shell::evaluator::EvaluatorRuntime* product = nullptr;
  const shell::replay::ShadowEvaluatorRuntime* shadow = nullptr;
  std::vector<shell::replay::MapperEntry> mappers;
  const shell::redaction::RedactionPolicy* policy = nullptr;
  const lang::ir::Program* program = nullptr;
  std::uint64_t budget = kDefaultVerificationWorkBudget;
};

VerificationError replay_failure(const shell::replay::ReplayError& e);
VerificationError store_failure(const shell::store::ObservationStoreError& e);

// The product replay of observations in memory under `label`.
Result<shell::replay::EvaluatorReplayResult> product_replay(const VerifyContext& ctx, std::string_view label,
                                                            const std::vector<Observation>& observations);
Result<shell::replay::ShadowEvaluatorReplayResult> shadow_replay(const VerifyContext& ctx, std::string_view label,
                                                                 const std::vector<Observation>& observations);

// Redacted JSONL of the observations, written whole by rename (created folders included).
Result<std::string> redacted_jsonl(const VerifyContext& ctx, const std::vector<Observation>& observations);
Result<void> write_counterexample_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tesmar::cli::verify
