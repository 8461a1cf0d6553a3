#include "shell/llm/capture_validation.hpp"

#include <optional>
#include <utility>

#include "core/json/json.hpp"
#include "shell/llm/field_readers.hpp"
#include "shell/llm/schema_validation.hpp"

namespace tesmar::shell::llm {
namespace {

LlmError error(std::string text) { return LlmError{std::move(text)}; }

std::expected<void, LlmError> fail(std::string text) { return std::unexpected(error(std::move(text))); }

bool has_error_fields(const LlmResponseEnvelope& r) { return r.error_kind || r.error_message; }

std::expected<void, LlmError> optional_diagnostic(const LlmResponseEnvelope& r) {
  if (r.diagnostic) return r.diagnostic->validate();
  return {};
}

// Valid without a parsed response, and every status that must carry none.
std::expected<void, LlmError> validate_without_parsed(const LlmCaptureEnvelope& c) {
  const LlmResponseEnvelope& r = c.response;
  switch (r.validation) {
    case LlmValidationStatus::Valid:
      return fail("response.validation = valid requires response.parsed_response");
    case LlmValidationStatus::MalformedOutput:
      if (r.refusal != LlmRefusalState::NotRefused) {
        return fail("response.refusal = refused is only valid with response.validation = refused");
      }
      if (has_error_fields(r)) return fail("response.validation = malformed_output forbids error fields");
      return optional_diagnostic(r);
    case LlmValidationStatus::SchemaMismatch:
      return fail("response.validation = schema_mismatch requires response.parsed_response");
    case LlmValidationStatus::Refused:
      if (r.refusal != LlmRefusalState::Refused) {
        return fail("response.validation = refused requires response.refusal = refused");
      }
      if (has_error_fields(r)) return fail("response.validation = refused forbids error fields");
      return optional_diagnostic(r);
    case LlmValidationStatus::Error:
      if (r.refusal != LlmRefusalState::NotRefused) {
        return fail("response.validation = error requires response.refusal = not_refused");
      }
      if (!r.error_kind || !r.error_message) {
        return fail("response.validation = error requires response.error_kind and response.error_message");
      }
      if (!r.diagnostic) return fail("response.validation = error requires response.diagnostic");
      if (auto ok = r.diagnostic->validate(); !ok) return ok;
      return compare_string_field("response.diagnostic.result_observation_kind", r.diagnostic->result_observation_kind,
                                  c.outcome_observation.kind);
  }
  return {};
}

std::expected<void, LlmError> validate_with_parsed(const LlmResponseEnvelope& r) {
  const LlmParsedResponse& parsed = *r.parsed_response;
  if (auto ok = validate_non_blank("response.parsed_response.json", parsed.json); !ok) return ok;
  auto decoded = CanonicalValue::from_json(parsed.json);
  if (!decoded) {
    return fail("response.parsed_response.json must decode to canonical JSON: " + core::json::message(decoded.error()));
  }
  if (!(*decoded == parsed.payload)) {
    return fail("response.parsed_response.json does not match response.parsed_response.payload");
  }
  switch (r.validation) {
    case LlmValidationStatus::Valid:
      if (r.refusal != LlmRefusalState::NotRefused) {
        return fail("response.validation = valid requires response.refusal = not_refused");
      }
      if (has_error_fields(r)) return fail("response.validation = valid forbids error fields");
      if (r.diagnostic) return fail("response.validation = valid forbids diagnostic");
      return {};
    case LlmValidationStatus::MalformedOutput:
      return fail("response.validation = malformed_output forbids response.parsed_response");
    case LlmValidationStatus::SchemaMismatch:
      if (r.refusal != LlmRefusalState::NotRefused) {
        return fail("response.refusal = refused is only valid with response.validation = refused");
      }
      if (has_error_fields(r)) return fail("response.validation = schema_mismatch forbids error fields");
      return optional_diagnostic(r);
    case LlmValidationStatus::Refused:
      return fail("response.validation = refused forbids response.parsed_response");
    case LlmValidationStatus::Error:
      return fail("response.validation = error forbids response.parsed_response");
  }
  return {};
}

std::string_view expected_outcome_kind(const LlmCaptureEnvelope& c) {
  switch (c.response.validation) {
    case LlmValidationStatus::Valid:
      return c.request.result_observation_kind;
    case LlmValidationStatus::MalformedOutput:
      return kMalformedOutputKind;
    case LlmValidationStatus::SchemaMismatch:
      return kSchemaValidationFailedKind;
    case LlmValidationStatus::Refused:
      return kRefusalKind;
    case LlmValidationStatus::Error:
      return kErrorKind;
  }
  return kErrorKind;
}

std::string_view or_empty(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

}  // namespace

std::expected<void, LlmError> compare_string_field(std::string_view path, std::string_view actual,
                                                   std::string_view expected) {
  if (actual == expected) return {};
  return fail(std::string(path) + " '" + std::string(actual) + "' does not match expected '" + std::string(expected) +
              "'");
}

std::expected<const CanonicalValue*, LlmError> successful_outcome_model_payload(std::string_view result_kind,
                                                                                const CanonicalValue& payload) {
  if (result_kind != kAssistantReplyResultKind) return &payload;
  if (payload.kind() != CanonicalValue::Kind::Object) {
    return std::unexpected(error("llm.assistant_reply_result outcome_observation.payload must be an object envelope"));
  }
  const auto& object = payload.as_object();
  if (!object.contains("system_context")) {
    return std::unexpected(error("llm.assistant_reply_result outcome_observation.payload omitted system_context"));
  }
  auto output = object.find("model_output");
  if (output == object.end()) {
    return std::unexpected(error("llm.assistant_reply_result outcome_observation.payload omitted model_output"));
  }
  return &output->second;
}

std::expected<void, LlmError> LlmCaptureEnvelope::validate() const {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"request.model_ref", &request.model_ref},
      {"request.provider_ref", &request.provider_ref},
      {"request.prompt_bundle_digest", &request.prompt_bundle_digest},
      {"request.world_slice_digest", &request.world_slice_digest},
  };
  for (const auto& [field, value] : texts) {
    if (auto ok = validate_non_blank(field, *value); !ok) return ok;
  }
  if (request.structured_output_schema_ref) {
    if (auto ok = validate_non_blank("request.structured_output_schema_ref", *request.structured_output_schema_ref);
        !ok) {
      return ok;
    }
  }
  const std::pair<std::string_view, const std::string*> more[] = {
      {"response.raw_response_body", &response.raw_response_body},
      {"outcome_observation.kind", &outcome_observation.kind},
      {"outcome_observation.ref", &outcome_observation.ref},
      {"outcome_observation.timestamp", &outcome_observation.observed_at},
      {"outcome_observation.source", &outcome_observation.source},
  };
  for (const auto& [field, value] : more) {
    if (auto ok = validate_non_blank(field, *value); !ok) return ok;
  }
  if (outcome_observation.source != kLlmOutcomeSource) {
    return fail("outcome_observation.source must be 'effect:llm.complete'");
  }
  if (response.parsed_response) return validate_with_parsed(response);
  return validate_without_parsed(*this);
}

std::expected<void, LlmError> LlmCaptureEnvelope::validate_against_request(const LlmRequestEnvelope& expected) const {
  if (auto ok = validate(); !ok) return ok;
  const std::tuple<std::string_view, const std::string*, const std::string*> fields[] = {
      {"request.model_ref", &request.model_ref, &expected.model_ref},
      {"request.provider_ref", &request.provider_ref, &expected.provider_ref},
      {"request.provider_model", &request.provider_model, &expected.provider_model},
      {"request.prompt_bundle_digest", &request.prompt_bundle_digest, &expected.prompt_bundle_digest},
      {"request.world_slice_digest", &request.world_slice_digest, &expected.world_slice_digest},
  };
  for (const auto& [path, actual, wanted] : fields) {
    if (auto ok = compare_string_field(path, *actual, *wanted); !ok) return ok;
  }
  if (!(request.generation_params == expected.generation_params)) {
    return fail("request.generation_params does not match the normalized llm request");
  }
  if (auto ok = compare_string_field("request.result_observation_kind", request.result_observation_kind,
                                     expected.result_observation_kind);
      !ok) {
    return ok;
  }
  if (request.structured_output_schema_ref != expected.structured_output_schema_ref) {
    return fail("request.structured_output_schema_ref '" + std::string(or_empty(request.structured_output_schema_ref)) +
                "' does not match expected '" + std::string(or_empty(expected.structured_output_schema_ref)) + "'");
  }
  if (auto ok =
          compare_string_field("outcome_observation.kind", outcome_observation.kind, expected_outcome_kind(*this));
      !ok) {
    return ok;
  }
  if (response.validation != LlmValidationStatus::Valid) return {};
  auto payload = CanonicalValue::from_json(outcome_observation.payload);
  if (!payload) {
    return fail("outcome_observation.payload must decode to canonical JSON when response.validation = valid: " +
                core::json::message(payload.error()));
  }
  if (!response.parsed_response) return fail("response.validation = valid requires response.parsed_response");
  auto model_payload = successful_outcome_model_payload(request.result_observation_kind, *payload);
  if (!model_payload) return std::unexpected(model_payload.error());
  if (!(**model_payload == response.parsed_response->payload)) {
    return fail("outcome_observation model payload does not match response.parsed_response.payload");
  }
  return {};
}

std::expected<void, LlmError> LlmCaptureEnvelope::validate_against_request_and_prompt_bundle(
    const LlmRequestEnvelope& expected, const manifest::PromptBundle& bundle) const {
  if (auto ok = validate_against_request(expected); !ok) return ok;
  if (!expected.structured_output_schema_ref) {
    if (response.validation == LlmValidationStatus::SchemaMismatch) {
      return fail("response.validation = schema_mismatch requires request.structured_output_schema_ref");
    }
    return {};
  }
  const std::string& reference = *expected.structured_output_schema_ref;
  if (!bundle.schema_content(reference)) {
    return fail("structured output schema '" + reference + "' was not found in the prompt bundle");
  }
  if (!response.parsed_response) return {};
  auto violations = schema_validation_errors(expected, bundle, response.parsed_response->payload);
  if (!violations) return std::unexpected(violations.error());
  if (!violations->empty() && response.validation == LlmValidationStatus::Valid) {
    return fail("response.validation = valid but parsed response does not match schema '" + reference +
                "': " + join_violations(*violations));
  }
  if (violations->empty() && response.validation == LlmValidationStatus::SchemaMismatch) {
    return fail("response.validation = schema_mismatch but parsed response matches schema '" + reference + "'");
  }
  return {};
}

}  // namespace tesmar::shell::llm
