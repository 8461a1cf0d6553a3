// Fixture shrinking: which failure a fixture shows (its first invariant violation, else a
// divergence of the generated-scenario probe), the fixture reduced one observation at a time
// while that failure persists (within the run's work budget of reproduction tests), and the
// result written as redacted JSONL once its redacted form is shown to still fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/verify/context.hpp"

namespace tesmar::cli::verify {

struct ShrinkResult {
  std::string input_fixture;
  std::filesystem::path output_fixture;
  std::uint64_t input_observation_count = 0;
  std::uint64_t output_observation_count = 0;
  std::string failure_kind;  // "invariant_violation" or "divergence"
  std::string failure_detail;
};

Result<ShrinkResult> shrink_fixture(const VerifyContext& ctx, const std::filesystem::path& fixture,
                                    const std::optional<std::filesystem::path>& output);

}  // namespace tesmar::cli::verify
