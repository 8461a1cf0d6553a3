// The intent lifecycle's check of a model attempt's capture, after the driver returned and before
// the attempt is completed: the capture must belong to the turn's request and, when the run has a
// prompt bundle, agree with the request's structured-output schema. A capture that fails is never
// stored; the failure is the store's invalid-capture error for that attempt.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "shell/llm/response_records.hpp"
#include "shell/manifest/prompt_bundle.hpp"
#include "shell/store/error.hpp"

namespace tesmar::shell::effects {

// Succeeds without a capture.
[[nodiscard]] std::expected<void, store::ObservationStoreError> validate_llm_effect_outcome_capture(
    std::string_view request_id, std::uint32_t attempt_no, const llm::LlmRequestEnvelope& expected,
    const manifest::PromptBundle* prompt_bundle, const std::optional<llm::LlmCaptureEnvelope>& capture);

}  // namespace tesmar::shell::effects
