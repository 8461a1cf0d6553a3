#include "cli/verify/shrink.hpp"

#include "cli/verify/scenarios.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::verify {
namespace {

namespace fs = std::filesystem;

struct Target {
  std::optional<shell::evaluator::InvariantViolation> invariant;
  GeneratedScenarioFailureSnapshot divergence;

  std::string kind() const { return invariant ? "invariant_violation" : "divergence"; }
  std::string file_label() const {
    if (invariant) return invariant->invariant.empty() ? "invariant" : invariant->invariant;
    if (divergence.determinism_diverged && divergence.shadow_diverged) return "divergence";
    if (divergence.determinism_diverged) return "determinism-divergence";
    if (divergence.shadow_diverged) return "shadow-divergence";
    return "fixture";
  }
  std::string detail() const {
    if (invariant) return invariant->invariant + " " + invariant->parameters.to_json();
    return divergence.detail;
  }
};

Result<bool> reproduces(const VerifyContext& ctx, const Target& target, std::string_view label,
                        const std::vector<Observation>& observations) {
  if (target.invariant) {
    auto replayed = product_replay(ctx, label, observations);
    if (!replayed) return std::unexpected(replayed.error());
    for (const auto& v : replayed->state.invariant_violations) {
      if (v.invariant == target.invariant->invariant && v.parameters == target.invariant->parameters) return true;
    }
    return false;
  }
  auto probed = probe_generated_scenario(ctx, label, observations);
  if (!probed) return std::unexpected(probed.error());
  return probed->has_value() && (*probed)->determinism_diverged == target.divergence.determinism_diverged &&
         (*probed)->shadow_diverged == target.divergence.shadow_diverged;
}

}  // namespace

Result<ShrinkResult> shrink_fixture(const VerifyContext& ctx, const fs::path& fixture,
                                    const std::optional<fs::path>& output) {
  const std::string label = shell::manifest::render_relative_path(ctx.app_dir.string(), fixture.string());
  auto observations = shell::store::parse_observation_jsonl(fixture);
  if (!observations) return std::unexpected(store_failure(observations.error()));

  Target target;
  auto replayed = product_replay(ctx, label, *observations);
  if (!replayed) return std::unexpected(replayed.error());
  if (!replayed->state.invariant_violations.empty()) {
    target.invariant = replayed->state.invariant_violations.front();
  } else {
    auto probed = probe_generated_scenario(ctx, label, *observations);
    if (!probed) return std::unexpected(probed.error());
    if (!probed->has_value())
      return std::unexpected(VerificationError{VerificationError::Kind::NotReproducing, label, {}});
    target.divergence = std::move(**probed);
  }

  auto reduced = reduce_observations(*observations, ctx.budget, [&](const std::vector<Observation>& candidate) {
    return reproduces(ctx, target, label, candidate);
  });
  if (!reduced) return std::unexpected(reduced.error());

  fs::path path;
  if (output) {
    path = *output;
  } else {
    std::string stem = fs::path(label).stem().string();
    if (stem.empty()) stem = "fixture";
    Writer key;
    key.begin_array();
    key.string(label);
    key.string(target.kind());
    key.string(target.file_label());
    key.end_array();
    path = ctx.app_dir / "generated/shrunk-fixtures" /
           (sanitize_filename(stem) + "-" + sanitize_filename(target.file_label()) + "-" + short_hash(key.take_text()) +
            ".jsonl");
  }
  auto bytes = redacted_jsonl(ctx, reduced->observations);
  if (!bytes) return std::unexpected(bytes.error());
  auto redacted = shell::store::parse_observation_jsonl_str(path.string(), *bytes);
  if (!redacted) return std::unexpected(store_failure(redacted.error()));
  auto still = reproduces(ctx, target, label, *redacted);
  if (!still) return std::unexpected(still.error());
  if (!*still) {
    return std::unexpected(VerificationError{VerificationError::Kind::ShrunkNoLongerReproduces, path.string(), {}});
  }
  if (auto ok = write_counterexample_file(path, *bytes); !ok) return std::unexpected(ok.error());
  ShrinkResult result;
  result.input_fixture = label;
  result.output_fixture = path;
  result.input_observation_count = observations->size();
  result.output_observation_count = reduced->observations.size();
  result.failure_kind = target.kind();
  result.failure_detail = target.detail();
  if (reduced->stopped) {
    result.failure_detail +=
        "; reduction stopped at the verification work budget of " + std::to_string(ctx.budget) + " tries";
  }
  return result;
}

}  // namespace tesmar::cli::verify
