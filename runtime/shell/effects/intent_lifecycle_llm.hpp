// The steps of the intent lifecycle round that belong to `llm.complete` requests: materializing
// the model turn at admission (its normalized request, the request envelope that enters the
// request digest, the staleness block of a model-context projection), preparing the dispatch of
// a due attempt (the turn rebuilt from the stored request, the recorded capture looked up) and
// checking the capture of an outcome before it is stored. Internal to the round.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/effects/effect_driver.hpp"
#include "shell/effects/error.hpp"
#include "shell/effects/intent_lifecycle.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::shell::effects::detail {

struct PlannedLlmRequest {
  CanonicalValue normalized_request;  // the turn's, which replaces the driver's plan
  std::string envelope_json;          // the request envelope, compact, in its own member order
  std::optional<EffectBlockReason> stale_block;
};

// Failures are the texts the round reports as an invalid request plan.
[[nodiscard]] std::expected<PlannedLlmRequest, EffectDriverError> plan_llm_request(
    const capabilities::ResolvedIntentCapabilityBinding& binding, const manifest::TesmarResourceConfig& resources,
    const IntentLifecycleOptions& options, const CanonicalValue& prepared,
    const std::vector<evaluator::MaterializedFact>& world);

// "projection_dependency_stale: ..." for the first live import that lags, when the projection
// blocks on stale imports.
std::optional<EffectBlockReason> projection_stale_block(const llm::LlmContextProjectionReceipt& receipt);

struct LlmDispatchError {
  std::optional<store::ObservationStoreError> store;  // a failed lookup
  std::string message;                                // else a failed turn materialization
};

// Fills the context's turn and recorded capture. A retry (attempt 2 or later) is only handed a
// capture of an attempt that succeeded: it exists because earlier attempts failed, and replaying
// their failure would never let it call again.
[[nodiscard]] std::expected<void, LlmDispatchError> prepare_llm_dispatch(
    store::ObservationStore& store, const ledger::EffectAttemptWithRequest& joined,
    const manifest::TesmarResourceConfig& resources, EffectDispatchContext& context);

// The outcome's capture checked against the turn (and the prompt bundle, when there is one); a
// mismatch is the store's invalid-capture error of the attempt.
[[nodiscard]] std::expected<void, store::ObservationStoreError> check_llm_outcome(
    const ledger::EffectAttemptWithRequest& joined, const EffectDispatchContext& context,
    const std::optional<llm::LlmCaptureEnvelope>& capture);

}  // namespace tesmar::shell::effects::detail
