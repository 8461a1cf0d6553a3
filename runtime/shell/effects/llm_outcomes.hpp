// How one model call ends, as the intent lifecycle records it. Every answer that arrives makes a
// succeeded outcome with exactly one observation whose kind tells the app's rules what happened
// (the bound result kind, "llm.schema_validation_failed", "llm.malformed_output", "llm.refusal");
// only a failed call makes a failed attempt (transient or permanent) with an "llm.error"
// observation. Every outcome carries the replayable capture of the attempt and, unless the answer
// was a valid result, an operator-facing diagnostic with its failure class, retry class and
// remediation. A problem of the set-up is a driver error with no observation and no capture.
// Used by the provider adapters and the deterministic provider.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "shell/effects/effect_driver.hpp"
#include "shell/http_client/http_transport.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/llm/response_records.hpp"

namespace tesmar::shell::effects {

// A provider's answer to a successful exchange: the body decoded as UTF-8 (invalid sequences
// replaced) and that text parsed as JSON.
struct LlmHttpResponse {
  std::string raw_body;
  core::json::Value json;
};

// The value at an RFC 6901 JSON pointer ("/choices/0/message/content"), or nullptr.
const core::json::Value* json_at_pointer(const core::json::Value& document, std::string_view pointer);

[[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> build_llm_execution_outcome(
    const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn, LlmHttpResponse answer);
[[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> llm_error_execution_outcome(
    const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn, http_client::HttpTransportError error);

llm::LlmDiagnosticFailureClass llm_failure_class(const http_client::HttpTransportError& error);

// The remediation text of a failure class; `answered` picks the text of an unusable answer over
// that of a failed call where the two differ.
std::string_view llm_remediation(llm::LlmDiagnosticFailureClass failure_class, bool answered);

llm::LlmEffectDiagnostic llm_output_diagnostic(
    const llm::LlmRequestEnvelope& request, std::string_view request_id, std::uint32_t attempt_no,
    std::string_view request_digest, std::string_view observation_kind, llm::LlmDiagnosticFailureClass failure_class,
    llm::LlmDiagnosticRetryClass retry_class, std::optional<std::uint16_t> http_status,
    std::optional<std::string> provider_error_code, std::string message, std::string_view remediation);

// The outcome observation: the payload as compact JSON with sorted keys, `ref` "{kind}:{digest}",
// source "effect:llm.complete". Writing a payload cannot fail.
core::canonical::Observation llm_outcome_observation(std::string_view kind, const core::json::Value& payload,
                                                     std::string_view request_digest, std::string_view observed_at);
core::canonical::Observation llm_outcome_observation(std::string_view kind,
                                                     const core::canonical::CanonicalValue& payload,
                                                     std::string_view request_digest, std::string_view observed_at);

core::json::Value llm_malformed_payload(std::string_view result_kind, std::string_view message);
core::json::Value llm_schema_mismatch_payload(std::string_view result_kind,
                                              const core::canonical::CanonicalValue& parsed,
                                              const std::vector<std::string>& errors);
// The parsed output, wrapped with its chat message for "llm.assistant_reply_result" when the
// request names a non-empty `session_id` and `message_id`.
core::canonical::CanonicalValue successful_llm_result_observation_payload(
    std::string_view result_kind, const core::canonical::CanonicalValue& normalized_request,
    core::canonical::CanonicalValue parsed);

}  // namespace tesmar::shell::effects
