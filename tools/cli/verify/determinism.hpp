// The replay determinism check of one fixture: two replays into fresh SQLite stores must reach
// the in-memory replay's state and revision digest, and every mapper on every observation and
// every distinct helper call of the shadow replay's justifications must give the same answer
// twice and the same answer the replays recorded.
//
// Invariant of the temporary stores: each is created exclusively (it never reuses or follows an
// existing file) with mode 0600 in the system's temporary folder, and it is removed with its
// journal files when the replay ends, whether it succeeded or failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/verify/context.hpp"

namespace tesmar::cli::verify {

struct DeterminismReport {
  VerificationStatus status = VerificationStatus::Passed;
  std::string raw_revision_digest;
  std::vector<std::string> fresh_revision_digests;
  std::uint64_t mapper_invocation_count = 0;
  std::uint64_t helper_invocation_count = 0;
  std::vector<std::string> mismatches;
  std::string detail;
  void write_json(Writer& w) const;
};

// "<tmp>/tesmar-verify-<sanitized fixture>-<pid>-<nanos>-<sequence>.sqlite3".
std::filesystem::path fresh_store_path(std::string_view fixture);

Result<shell::replay::EvaluatorReplayResult> replay_on_fresh_store(const VerifyContext& ctx, std::string_view fixture,
                                                                   const std::vector<Observation>& observations);

Result<DeterminismReport> verify_replay_determinism(
    const VerifyContext& ctx, std::string_view fixture, const std::vector<Observation>& observations,
    const shell::replay::EvaluatorReplayResult& product,
    const std::vector<shell::evaluator::ProvenanceRuleJustification>& shadow_justifications);

}  // namespace tesmar::cli::verify
