// Checks of a model capture before it is stored: its own consistency (which combinations of
// validation status, refusal, parsed output, error fields and diagnostic are allowed), its
// agreement with the request the attempt stands for and with the outcome it implies, and, with a
// prompt bundle, the structured-output schema. Only a capture that passes is stored, so replay
// can re-emit every stored capture unchanged. Pure functions: they change nothing.
#pragma once

#include <expected>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "shell/llm/llm_error.hpp"
#include "shell/llm/response_records.hpp"

namespace tesmar::shell::llm {

inline constexpr std::string_view kLlmOutcomeSource = "effect:llm.complete";
inline constexpr std::string_view kMalformedOutputKind = "llm.malformed_output";
inline constexpr std::string_view kSchemaValidationFailedKind = "llm.schema_validation_failed";
inline constexpr std::string_view kRefusalKind = "llm.refusal";
inline constexpr std::string_view kErrorKind = "llm.error";
// The result kind whose payload wraps the model output with the chat message it answers.
inline constexpr std::string_view kAssistantReplyResultKind = "llm.assistant_reply_result";

// "{path} '{actual}' does not match expected '{expected}'" unless the texts are equal bytes.
[[nodiscard]] std::expected<void, LlmError> compare_string_field(std::string_view path, std::string_view actual,
                                                                 std::string_view expected);

// The part of a valid result's outcome payload that must equal the parsed model output.
[[nodiscard]] std::expected<const CanonicalValue*, LlmError> successful_outcome_model_payload(
    std::string_view result_kind, const CanonicalValue& payload);

}  // namespace tesmar::shell::llm
