// Until the model completion effect joins the engine, `llm.complete` intents are refused when
// they are planned, with the reason in the plan's error; the capture lookup already follows the
// replay rules of the round.
#include "shell/effects/intent_lifecycle_llm.hpp"

namespace tesmar::shell::effects::detail {

std::expected<PlannedLlmRequest, std::string> plan_llm_request(const capabilities::ResolvedIntentCapabilityBinding&,
                                                               const manifest::TesmarResourceConfig&,
                                                               const IntentLifecycleOptions& options,
                                                               const CanonicalValue&,
                                                               const std::vector<evaluator::MaterializedFact>&) {
  if (!options.prompt_bundle_digest)
    return std::unexpected(std::string("llm.complete requires IntentLifecycleOptions.prompt_bundle_digest"));
  return std::unexpected(std::string("llm.complete model turns are not available in this engine yet"));
}

std::expected<LlmDispatch, LlmDispatchError> prepare_llm_dispatch(store::ObservationStore& store,
                                                                  const ledger::EffectAttemptWithRequest& joined,
                                                                  const manifest::TesmarResourceConfig&,
                                                                  const IntentLifecycleOptions&,
                                                                  EffectDispatchContext& context) {
  const auto& r = joined.request;
  auto lookup = joined.attempt.attempt_no > 1 ? ledger::succeeded_llm_capture_for_replay_identity
                                              : ledger::llm_capture_for_replay_identity;
  auto recorded = lookup(store, r.lineage_id, r.evaluator_digest, r.observation_head, joined.attempt.request_digest);
  if (!recorded) return std::unexpected(LlmDispatchError{std::move(recorded.error()), {}});
  context.recorded_llm_capture = std::move(*recorded);
  return LlmDispatch{};
}

std::expected<void, store::ObservationStoreError> check_llm_outcome(const ledger::EffectAttemptWithRequest&,
                                                                    const IntentLifecycleOptions&,
                                                                    const std::optional<core::json::Value>&) {
  return {};
}

}  // namespace tesmar::shell::effects::detail
