// The JSON Schema check of a structured model answer. A request that names an output schema has
// its answer validated against that schema document of the prompt bundle (JSON Schema draft 7,
// compiled afresh on every call, nothing cached); every violation becomes one text of our own,
// "{path}: {what is wrong}" with a JSONPath-like location ("$", "$.items[2]", "$[\"a b\"]"), and
// the list is sorted by bytes. These texts enter observation payloads and digests: their wording
// is part of the stored record and must only change together with a format version.
// Used by the outcome builder, the deterministic provider and the capture validation.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "shell/llm/llm_error.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/manifest/prompt_bundle.hpp"

namespace tesmar::shell::llm {

// Patterns and formats are matched by a backtracking engine whose stack grows with the subject:
// when a schema uses them, a string or member name longer than this is reported as a violation
// instead of being matched.
inline constexpr std::size_t kMaxPatternSubjectBytes = 64 * 1024;

// The sorted violations of `value` against the request's structured-output schema; empty when
// the request names none or the value satisfies it.
[[nodiscard]] std::expected<std::vector<std::string>, LlmError> schema_validation_errors(
    const LlmRequestEnvelope& request, const manifest::PromptBundle& bundle, const CanonicalValue& value);

// The violations as one text, joined by "; " (diagnostics and capture messages).
std::string join_violations(const std::vector<std::string>& violations);

// The sorted violations of `instance` against the schema document, or the validator's text when
// the document does not compile as a schema (or the checker's, when it cannot start at all).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> json_schema_violations(
    const core::json::Value& schema, const core::json::Value& instance);

}  // namespace tesmar::shell::llm
