#include "shell/effects/llm_capture_check.hpp"

#include <string>

namespace tesmar::shell::effects {

std::expected<void, store::ObservationStoreError> validate_llm_effect_outcome_capture(
    std::string_view request_id, std::uint32_t attempt_no, const llm::LlmRequestEnvelope& expected,
    const manifest::PromptBundle* prompt_bundle, const std::optional<llm::LlmCaptureEnvelope>& capture) {
  if (!capture) return {};
  auto checked = prompt_bundle != nullptr
                     ? capture->validate_against_request_and_prompt_bundle(expected, *prompt_bundle)
                     : capture->validate_against_request(expected);
  if (checked) return {};
  return std::unexpected(store::ObservationStoreError::make(
      store::ObservationStoreError::Kind::InvalidLlmCapture,
      {std::string(request_id), std::to_string(attempt_no), llm::message(checked.error())}));
}

}  // namespace tesmar::shell::effects
