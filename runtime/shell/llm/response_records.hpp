// What came back from one `llm.complete` attempt and how it ended: the response as the runtime
// judged it (`LlmResponseEnvelope`), the operator-facing account of a failure
// (`LlmEffectDiagnostic`) and the replayable capture of the attempt (`LlmCaptureEnvelope`: the
// request, the response and the outcome observation the attempt appended). The capture is stored
// as compact JSON in the ledger's `llm_capture_json` and replayed by the model driver; reading
// skips unknown keys and applies no consistency rule (capture_validation.hpp does).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/llm/llm_error.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/manifest/prompt_bundle.hpp"

namespace tesmar::shell::llm {

using core::canonical::Observation;

enum class LlmValidationStatus : std::uint8_t { Valid, MalformedOutput, SchemaMismatch, Refused, Error };
enum class LlmRefusalState : std::uint8_t { NotRefused, Refused };
enum class LlmErrorKind : std::uint8_t { Transient, Permanent };
enum class LlmResponseProvenance : std::uint8_t { Live, Deterministic, Replayed };
enum class LlmDiagnosticRetryClass : std::uint8_t { Permanent, Retryable, Unknown };
enum class LlmDiagnosticFailureClass : std::uint8_t {
  Authentication,
  Authorization,
  Configuration,
  RateLimited,
  Timeout,
  Transport,
  ProviderUnavailable,
  MalformedResponse,
  SchemaValidation,
  Refusal,
  AdapterError,
  ProviderError,
  Unknown,
};

std::string_view text(LlmValidationStatus v);
std::string_view text(LlmRefusalState v);
std::string_view text(LlmErrorKind v);
std::string_view text(LlmResponseProvenance v);
std::string_view text(LlmDiagnosticRetryClass v);
std::string_view text(LlmDiagnosticFailureClass v);

struct LlmParsedResponse {
  std::string json;  // the structured output as JSON text
  CanonicalValue payload;

  void write_json(core::json::Writer& w) const;
  [[nodiscard]] static std::expected<LlmParsedResponse, core::json::Error> from_json_value(const core::json::Value& v);
  friend bool operator==(const LlmParsedResponse&, const LlmParsedResponse&) = default;
};

struct LlmTokenUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;

  void write_json(core::json::Writer& w) const;
  [[nodiscard]] static std::expected<LlmTokenUsage, core::json::Error> from_json_value(const core::json::Value& v);
  friend bool operator==(const LlmTokenUsage&, const LlmTokenUsage&) = default;
};

struct LlmEffectDiagnostic {
  std::string capability;
  std::string model_ref;
  std::string provider_ref;
  std::string provider_model;
  std::string effect_request_id;
  std::string effect_attempt_id;
  std::string request_digest;
  std::string result_observation_kind;  // the kind of the attempt's outcome observation
  LlmDiagnosticFailureClass failure_class = LlmDiagnosticFailureClass::Unknown;
  LlmDiagnosticRetryClass retry_class = LlmDiagnosticRetryClass::Unknown;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> provider_error_code;
  std::string redacted_provider_message;
  std::string remediation;

  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
  [[nodiscard]] static std::expected<LlmEffectDiagnostic, core::json::Error> from_json_value(
      const core::json::Value& v);
  // Non-blank texts, a status within 100..599, a non-blank provider code; the first failure.
  [[nodiscard]] std::expected<void, LlmError> validate() const;
  friend bool operator==(const LlmEffectDiagnostic&, const LlmEffectDiagnostic&) = default;
};

struct LlmResponseEnvelope {
  std::string raw_response_body;
  std::optional<LlmParsedResponse> parsed_response;
  LlmValidationStatus validation = LlmValidationStatus::Valid;
  LlmRefusalState refusal = LlmRefusalState::NotRefused;
  std::optional<LlmErrorKind> error_kind;
  std::optional<std::string> error_message;
  std::optional<LlmTokenUsage> token_usage;
  std::optional<LlmEffectDiagnostic> diagnostic;
  LlmResponseProvenance provenance = LlmResponseProvenance::Live;

  void write_json(core::json::Writer& w) const;
  [[nodiscard]] static std::expected<LlmResponseEnvelope, core::json::Error> from_json_value(
      const core::json::Value& v);
  friend bool operator==(const LlmResponseEnvelope&, const LlmResponseEnvelope&) = default;
};

struct LlmCaptureEnvelope {
  LlmRequestEnvelope request;
  LlmResponseEnvelope response;
  Observation outcome_observation;

  void write_json(core::json::Writer& w) const;
  // Compact is the stored form.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
  [[nodiscard]] static std::expected<LlmCaptureEnvelope, core::json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<LlmCaptureEnvelope, core::json::Error> from_json_value(const core::json::Value& v);

  // The capture's own consistency (capture_validation.cpp).
  [[nodiscard]] std::expected<void, LlmError> validate() const;
  // `validate`, then the comparison with the request this attempt stands for.
  [[nodiscard]] std::expected<void, LlmError> validate_against_request(const LlmRequestEnvelope& expected) const;
  // `validate_against_request`, then the structured-output schema checks.
  [[nodiscard]] std::expected<void, LlmError> validate_against_request_and_prompt_bundle(
      const LlmRequestEnvelope& expected, const manifest::PromptBundle& bundle) const;

  friend bool operator==(const LlmCaptureEnvelope&, const LlmCaptureEnvelope&) = default;
};

}  // namespace tesmar::shell::llm
