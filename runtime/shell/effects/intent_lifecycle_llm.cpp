#include "shell/effects/intent_lifecycle_llm.hpp"

#include "shell/effects/llm_capture_check.hpp"

namespace tesmar::shell::effects::detail {

std::expected<PlannedLlmRequest, EffectDriverError> plan_llm_request(
    const capabilities::ResolvedIntentCapabilityBinding& binding, const manifest::TesmarResourceConfig& resources,
    const IntentLifecycleOptions& options, const CanonicalValue& prepared,
    const std::vector<evaluator::MaterializedFact>& world) {
  if (!options.prompt_bundle_digest)
    return std::unexpected(EffectDriverError{"llm.complete requires IntentLifecycleOptions.prompt_bundle_digest"});
  auto turn = llm::MaterializedLlmTurn::from_planned_request_with_projection(
      binding, resources, *options.prompt_bundle_digest, prepared, world, options.projection_receipt);
  if (!turn) return std::unexpected(EffectDriverError{llm::message(turn.error())});
  if (const auto& schema = turn->request.structured_output_schema_ref) {
    if (!options.prompt_bundle)
      return std::unexpected(EffectDriverError{
          "llm.complete requires IntentLifecycleOptions.prompt_bundle when a structured_output_schema_ref is "
          "configured"});
    if (!options.prompt_bundle->schema_content(*schema))
      return std::unexpected(EffectDriverError{"structured output schema '" + *schema +
                                               "' was not found in IntentLifecycleOptions.prompt_bundle"});
  }
  PlannedLlmRequest out;
  out.normalized_request = std::move(turn->normalized_request);
  auto envelope = llm::LlmRequestEnvelope::from_prepared_request(binding, resources, out.normalized_request);
  if (!envelope) return std::unexpected(EffectDriverError{llm::message(envelope.error())});
  out.envelope_json = envelope->to_json();
  if (options.projection_receipt) out.stale_block = projection_stale_block(*options.projection_receipt);
  return out;
}

std::optional<EffectBlockReason> projection_stale_block(const llm::LlmContextProjectionReceipt& receipt) {
  if (receipt.effect_admission != "block_on_stale") return std::nullopt;
  for (const auto& import : receipt.imports) {
    if (import.dependency_mode != "live") continue;
    if (import.lag_observations == 0 && import.freshness_status != "stale_warning") continue;
    return EffectBlockReason{"projection_dependency_stale",
                             "projection_dependency_stale: projection '" + receipt.projection_id + "' import '" +
                                 import.name + "' from lineage '" + import.lineage_id + "' is stale: declared_head=" +
                                 import.declared_head + ", observed_head=" + std::to_string(import.committed_head) +
                                 ", source_available_head=" + std::to_string(import.source_available_head) +
                                 ", lag_observations=" + std::to_string(import.lag_observations) +
                                 ", freshness_status=" + import.freshness_status};
  }
  return std::nullopt;
}

std::expected<void, LlmDispatchError> prepare_llm_dispatch(store::ObservationStore& store,
                                                           const ledger::EffectAttemptWithRequest& joined,
                                                           const manifest::TesmarResourceConfig& resources,
                                                           EffectDispatchContext& context) {
  const auto& r = joined.request;
  auto turn =
      llm::MaterializedLlmTurn::from_normalized_request(r.binding, resources, joined.attempt.normalized_request);
  if (!turn) return std::unexpected(LlmDispatchError{std::nullopt, llm::message(turn.error())});
  auto lookup = joined.attempt.attempt_no > 1 ? ledger::succeeded_llm_capture_for_replay_identity
                                              : ledger::llm_capture_for_replay_identity;
  auto recorded = lookup(store, r.lineage_id, r.evaluator_digest, r.observation_head, joined.attempt.request_digest);
  if (!recorded) return std::unexpected(LlmDispatchError{std::move(recorded.error()), {}});
  context.recorded_llm_capture = std::move(*recorded);
  context.llm_turn = std::move(*turn);
  return {};
}

std::expected<void, store::ObservationStoreError> check_llm_outcome(
    const ledger::EffectAttemptWithRequest& joined, const EffectDispatchContext& context,
    const std::optional<llm::LlmCaptureEnvelope>& capture) {
  if (!context.llm_turn) return {};
  return validate_llm_effect_outcome_capture(joined.attempt.request_id, joined.attempt.attempt_no,
                                             context.llm_turn->request, context.prompt_bundle, capture);
}

}  // namespace tesmar::shell::effects::detail
