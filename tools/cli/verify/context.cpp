#include "cli/verify/context.hpp"

#include "core/host/file.hpp"

namespace tesmar::cli::verify {

VerificationError replay_failure(const shell::replay::ReplayError& e) {
  return VerificationError{VerificationError::Kind::Replay, {}, shell::replay::message(e)};
}

VerificationError store_failure(const shell::store::ObservationStoreError& e) {
  return VerificationError{VerificationError::Kind::Store, {}, shell::store::message(e)};
}

Result<shell::replay::EvaluatorReplayResult> product_replay(const VerifyContext& ctx, std::string_view label,
                                                            const std::vector<Observation>& observations) {
  auto r = shell::replay::replay_evaluator_observations(label, observations, ctx.mappers, *ctx.product);
  if (!r) return std::unexpected(replay_failure(r.error()));
  return std::move(*r);
}

Result<shell::replay::ShadowEvaluatorReplayResult> shadow_replay(const VerifyContext& ctx, std::string_view label,
                                                                 const std::vector<Observation>& observations) {
  auto r = shell::replay::replay_shadow_evaluator_observations(label, observations, ctx.mappers, *ctx.shadow);
  if (!r) return std::unexpected(replay_failure(r.error()));
  return std::move(*r);
}

Result<std::string> redacted_jsonl(const VerifyContext& ctx, const std::vector<Observation>& observations) {
  auto text = shell::store::export_observations_jsonl_redacted(observations, ctx.policy->store_policy());
  if (!text) return std::unexpected(store_failure(text.error()));
  return std::move(*text);
}

Result<void> write_counterexample_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    return std::unexpected(VerificationError{VerificationError::Kind::CreateBundleDirectory,
                                             path.parent_path().string(), core::host::os_error_text(ec.value())});
  }
  if (auto ok = core::host::replace_file(path, bytes); !ok) {
    return std::unexpected(VerificationError{VerificationError::Kind::WriteCounterexample, path.string(),
                                             core::host::os_error_text(ok.error())});
  }
  return {};
}

}  // namespace tesmar::cli::verify
