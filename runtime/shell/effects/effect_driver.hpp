// The one interface through which every effect leaves the runtime. `prepare_request` turns a
// derived intent into the request the ledger admits (or a block reason); `execute` performs or
// replays one started attempt. Drivers never write the effect ledger: the intent lifecycle round
// records what they return. A driver is called from one thread, one call at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/effects/block_reason.hpp"
#include "shell/effects/error.hpp"
#include "shell/effects/http_capture.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/ledger/records.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/llm/response_records.hpp"
#include "shell/manifest/capability_config.hpp"
#include "shell/manifest/prompt_bundle.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::shell::effects {

using core::canonical::CanonicalValue;

// Everything is borrowed from the round for the length of one call.
struct EffectPlanningContext {
  std::string_view lineage_id;
  std::string_view evaluator_digest;  // the evaluator's, never the package's
  const evaluator::MaterializedFact& intent;
  const capabilities::ResolvedIntentCapabilityBinding& binding;
  const manifest::TesmarResourceConfig& resources;
};

struct PreparedEffectRequest {
  std::optional<std::string> idempotency_key;
  // When present the round records the request as blocked instead of admitting it.
  std::optional<EffectBlockReason> block_reason;
  // Digested, stored with the request and its attempts; `execute` must work from it alone.
  CanonicalValue normalized_request;
  ledger::EffectRetryClass retry_class = ledger::EffectRetryClass::SafeAutoRetry;
  friend bool operator==(const PreparedEffectRequest&, const PreparedEffectRequest&) = default;
};

struct EffectDispatchContext {
  // The newest recorded model exchange with the same replay identity (`llm.complete` only).
  std::optional<llm::LlmCaptureEnvelope> recorded_llm_capture;
  // The newest recorded HTTP exchange for the attempt's request digest (`http.fetch` only).
  std::optional<HttpCaptureEnvelope> recorded_http_capture;
  store::ObservationStore& store;
  const ledger::EffectRequestRecord& request;
  const ledger::EffectAttemptRecord& attempt;  // just marked started
  const manifest::TesmarResourceConfig& resources;
  std::string executed_at;  // "unix:" and the round's clock in milliseconds
  const manifest::PromptBundle* prompt_bundle = nullptr;
  std::optional<std::filesystem::path> app_dir;
  // The model turn materialized from the stored normalized request (`llm.complete` only).
  std::optional<llm::MaterializedLlmTurn> llm_turn;
};

// What an attempt that ran produced, whether it succeeded or not.
struct EffectOutcomeRecord {
  std::optional<CanonicalValue> receipt;
  std::vector<core::canonical::Observation> observations;
  std::optional<llm::LlmCaptureEnvelope> llm_capture;
  friend bool operator==(const EffectOutcomeRecord&, const EffectOutcomeRecord&) = default;
};

struct EffectSucceeded : EffectOutcomeRecord {};
// A transient failure: retried or sent to reconciliation by the attempt's retry class.
struct EffectRetryableFailure : EffectOutcomeRecord {
  std::string error_message;
};
// Ends the attempt as failed.
struct EffectPermanentFailure : EffectOutcomeRecord {
  std::string error_message;
};

using EffectExecutionOutcome = std::variant<EffectSucceeded, EffectRetryableFailure, EffectPermanentFailure>;

class EffectDriver {
 public:
  virtual ~EffectDriver() = default;
  // Validates the intent and its bound resource; receives no store and writes nothing.
  [[nodiscard]] virtual std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const = 0;
  // Called once per started attempt; replays a recording when the context carries one.
  [[nodiscard]] virtual std::expected<EffectExecutionOutcome, EffectDriverError> execute(
      EffectDispatchContext& context) const = 0;
};

}  // namespace tesmar::shell::effects
