// Readers of the members of a model request: the blank checks and the string readers whose
// messages quote the field path ("{} must be present", "{} must be a string", "{} must not be
// blank"), and the decoding of a stored projection receipt. Values that pass are returned
// unchanged, untrimmed. Used by turn materialization, capture validation and the driver.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "shell/llm/llm_error.hpp"
#include "shell/llm/request_records.hpp"

namespace tesmar::shell::llm {

// "{field} must be present" when absent, "{field} must not be blank" when blank.
[[nodiscard]] std::expected<std::string, LlmError> required_string(std::string_view field,
                                                                   const std::optional<std::string>& value);
// "{field} must not be blank".
[[nodiscard]] std::expected<void, LlmError> validate_non_blank(std::string_view field, std::string_view value);
// The member named by the path's last segment: absent, not a string (null included) or blank
// fail with the whole path quoted.
[[nodiscard]] std::expected<std::string, LlmError> object_required_string(const CanonicalValue::Object& object,
                                                                          std::string_view path);
// `structured_output_schema_ref`: absent or null gives none; blank or not a string fails.
[[nodiscard]] std::expected<std::optional<std::string>, LlmError> object_optional_string(
    const CanonicalValue::Object& object);
// The receipt held under "normalized_request.model_context_projection".
[[nodiscard]] std::expected<LlmContextProjectionReceipt, LlmError> decode_canonical_value(const CanonicalValue& value);

}  // namespace tesmar::shell::llm
