#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/llm/capture_validation.hpp"
#include "shell/llm/response_records.hpp"

namespace tesmar::shell::llm {
namespace {

using Object = CanonicalValue::Object;

LlmRequestEnvelope request() {
  LlmRequestEnvelope e;
  e.model_ref = "assistant";
  e.provider_ref = "openai";
  e.provider_model = "gpt-test";
  e.prompt_bundle_digest = "sha256:bundle";
  e.world_slice_digest = "sha256:slice";
  e.result_observation_kind = "llm.reply";
  return e;
}

LlmEffectDiagnostic diagnostic(std::string kind) {
  LlmEffectDiagnostic d;
  d.capability = "llm.complete";
  d.model_ref = "assistant";
  d.provider_ref = "openai";
  d.provider_model = "gpt-test";
  d.effect_request_id = "sha256:r";
  d.effect_attempt_id = "sha256:r#1";
  d.request_digest = "sha256:d";
  d.result_observation_kind = std::move(kind);
  d.redacted_provider_message = "m";
  d.remediation = "r";
  return d;
}

// A valid answer {"answer": 42}.
LlmCaptureEnvelope valid() {
  LlmCaptureEnvelope c;
  c.request = request();
  c.response.raw_response_body = "raw";
  c.response.parsed_response = LlmParsedResponse{R"({"answer": 42})", CanonicalValue(Object{{"answer", 42}})};
  c.outcome_observation = {"llm.reply", R"({"answer":42})", "llm.reply:sha256:d", "unix:1", "effect:llm.complete"};
  return c;
}

LlmCaptureEnvelope with_status(LlmValidationStatus status) {
  LlmCaptureEnvelope c = valid();
  c.response.validation = status;
  switch (status) {
    case LlmValidationStatus::Valid:
      break;
    case LlmValidationStatus::MalformedOutput:
      c.response.parsed_response.reset();
      c.outcome_observation.kind = "llm.malformed_output";
      break;
    case LlmValidationStatus::SchemaMismatch:
      c.outcome_observation.kind = "llm.schema_validation_failed";
      break;
    case LlmValidationStatus::Refused:
      c.response.parsed_response.reset();
      c.response.refusal = LlmRefusalState::Refused;
      c.outcome_observation.kind = "llm.refusal";
      break;
    case LlmValidationStatus::Error:
      c.response.parsed_response.reset();
      c.response.error_kind = LlmErrorKind::Transient;
      c.response.error_message = "llm transport failed: refused";
      c.response.diagnostic = diagnostic("llm.error");
      c.outcome_observation.kind = "llm.error";
      break;
  }
  return c;
}

std::string validate_error(const LlmCaptureEnvelope& c) {
  auto r = c.validate_against_request(request());
  return r ? "" : r.error().text;
}

struct Case {
  LlmValidationStatus status;
  std::function<void(LlmCaptureEnvelope&)> edit;
  std::string_view want;
};

TEST(LlmCaptureValidation, AllowedCombinations) {
  using S = LlmValidationStatus;
  const Case cases[] = {
      {S::Valid, [](LlmCaptureEnvelope&) {}, ""},
      {S::MalformedOutput, [](LlmCaptureEnvelope&) {}, ""},
      {S::SchemaMismatch, [](LlmCaptureEnvelope&) {}, ""},
      {S::Refused, [](LlmCaptureEnvelope&) {}, ""},
      {S::Error, [](LlmCaptureEnvelope&) {}, ""},
      // Blank texts, in their order.
      {S::Valid, [](LlmCaptureEnvelope& c) { c.request.model_ref = " "; }, "request.model_ref must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.request.provider_ref = ""; }, "request.provider_ref must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.request.prompt_bundle_digest = ""; },
       "request.prompt_bundle_digest must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.request.world_slice_digest = ""; },
       "request.world_slice_digest must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.request.structured_output_schema_ref = " "; },
       "request.structured_output_schema_ref must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.raw_response_body = ""; },
       "response.raw_response_body must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.outcome_observation.kind = ""; },
       "outcome_observation.kind must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.outcome_observation.ref = ""; },
       "outcome_observation.ref must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.outcome_observation.observed_at = ""; },
       "outcome_observation.timestamp must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.outcome_observation.source = "  "; },
       "outcome_observation.source must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.outcome_observation.source = "effect:llm.complete "; },
       "outcome_observation.source must be 'effect:llm.complete'"},
      // Parsed response checks.
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.parsed_response->json = " "; },
       "response.parsed_response.json must not be blank"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.parsed_response->json = "{"; },
       "response.parsed_response.json must decode to canonical JSON: EOF while parsing an object at line 1 column 1"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.parsed_response->json = R"({"answer":43})"; },
       "response.parsed_response.json does not match response.parsed_response.payload"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.parsed_response->json = "{\n \"answer\" :42 }"; }, ""},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.refusal = LlmRefusalState::Refused; },
       "response.validation = valid requires response.refusal = not_refused"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.error_message = "x"; },
       "response.validation = valid forbids error fields"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.diagnostic = diagnostic("llm.reply"); },
       "response.validation = valid forbids diagnostic"},
      {S::Valid, [](LlmCaptureEnvelope& c) { c.response.parsed_response.reset(); },
       "response.validation = valid requires response.parsed_response"},
      {S::MalformedOutput, [](LlmCaptureEnvelope& c) { c.response.parsed_response = valid().response.parsed_response; },
       "response.validation = malformed_output forbids response.parsed_response"},
      {S::MalformedOutput, [](LlmCaptureEnvelope& c) { c.response.refusal = LlmRefusalState::Refused; },
       "response.refusal = refused is only valid with response.validation = refused"},
      {S::MalformedOutput, [](LlmCaptureEnvelope& c) { c.response.error_kind = LlmErrorKind::Permanent; },
       "response.validation = malformed_output forbids error fields"},
      {S::MalformedOutput, [](LlmCaptureEnvelope& c) { c.response.diagnostic = diagnostic("anything.else"); }, ""},
      {S::MalformedOutput, [](LlmCaptureEnvelope& c) { c.response.diagnostic = diagnostic(" "); },
       "diagnostic.result_observation_kind must not be blank"},
      {S::SchemaMismatch, [](LlmCaptureEnvelope& c) { c.response.parsed_response.reset(); },
       "response.validation = schema_mismatch requires response.parsed_response"},
      {S::SchemaMismatch, [](LlmCaptureEnvelope& c) { c.response.refusal = LlmRefusalState::Refused; },
       "response.refusal = refused is only valid with response.validation = refused"},
      {S::SchemaMismatch, [](LlmCaptureEnvelope& c) { c.response.error_message = "x"; },
       "response.validation = schema_mismatch forbids error fields"},
      {S::SchemaMismatch,
       [](LlmCaptureEnvelope& c) {
         c.response.diagnostic = diagnostic("llm.schema_validation_failed");
         c.response.diagnostic->http_status = 42;
       },
       "diagnostic.http_status '42' must be between 100 and 599"},
      {S::Refused, [](LlmCaptureEnvelope& c) { c.response.refusal = LlmRefusalState::NotRefused; },
       "response.validation = refused requires response.refusal = refused"},
      {S::Refused, [](LlmCaptureEnvelope& c) { c.response.error_kind = LlmErrorKind::Transient; },
       "response.validation = refused forbids error fields"},
      {S::Refused, [](LlmCaptureEnvelope& c) { c.response.parsed_response = valid().response.parsed_response; },
       "response.validation = refused forbids response.parsed_response"},
      {S::Refused,
       [](LlmCaptureEnvelope& c) {
         c.response.diagnostic = diagnostic("llm.refusal");
         c.response.diagnostic->remediation = "";
       },
       "diagnostic.remediation must not be blank"},
      {S::Error, [](LlmCaptureEnvelope& c) { c.response.parsed_response = valid().response.parsed_response; },
       "response.validation = error forbids response.parsed_response"},
      {S::Error, [](LlmCaptureEnvelope& c) { c.response.refusal = LlmRefusalState::Refused; },
       "response.validation = error requires response.refusal = not_refused"},
      {S::Error, [](LlmCaptureEnvelope& c) { c.response.error_message.reset(); },
       "response.validation = error requires response.error_kind and response.error_message"},
      {S::Error, [](LlmCaptureEnvelope& c) { c.response.error_kind.reset(); },
       "response.validation = error requires response.error_kind and response.error_message"},
      {S::Error, [](LlmCaptureEnvelope& c) { c.response.diagnostic.reset(); },
       "response.validation = error requires response.diagnostic"},
      {S::Error, [](LlmCaptureEnvelope& c) { c.response.diagnostic->provider_error_code = ""; },
       "diagnostic.provider_error_code must not be blank"},
      {S::Error, [](LlmCaptureEnvelope& c) { c.response.diagnostic->result_observation_kind = "llm.other"; },
       "response.diagnostic.result_observation_kind 'llm.other' does not match expected 'llm.error'"},
      // Both kinds agree but are not "llm.error": the capture is consistent, the outcome is not.
      {S::Error,
       [](LlmCaptureEnvelope& c) {
         c.response.diagnostic->result_observation_kind = "llm.other";
         c.outcome_observation.kind = "llm.other";
       },
       "outcome_observation.kind 'llm.other' does not match expected 'llm.error'"},
  };
  for (const auto& c : cases) {
    LlmCaptureEnvelope capture = with_status(c.status);
    c.edit(capture);
    EXPECT_EQ(validate_error(capture), c.want) << text(c.status);
  }
}

TEST(LlmCaptureValidation, ComparesWithTheExpectedRequest) {
  struct RequestCase {
    std::function<void(LlmRequestEnvelope&)> edit;
    std::string_view want;
  };
  const RequestCase cases[] = {
      {[](LlmRequestEnvelope& r) { r.model_ref = "other"; },
       "request.model_ref 'other' does not match expected 'assistant'"},
      {[](LlmRequestEnvelope& r) { r.provider_ref = "anthropic"; },
       "request.provider_ref 'anthropic' does not match expected 'openai'"},
      {[](LlmRequestEnvelope& r) { r.provider_model = ""; },
       "request.provider_model '' does not match expected 'gpt-test'"},
      {[](LlmRequestEnvelope& r) { r.prompt_bundle_digest = "sha256:x"; },
       "request.prompt_bundle_digest 'sha256:x' does not match expected 'sha256:bundle'"},
      {[](LlmRequestEnvelope& r) { r.world_slice_digest = "sha256:x"; },
       "request.world_slice_digest 'sha256:x' does not match expected 'sha256:slice'"},
      {[](LlmRequestEnvelope& r) {
         r.generation_params = CanonicalValue(Object{{"t", 1.0}});
       },
       "request.generation_params does not match the normalized llm request"},
      {[](LlmRequestEnvelope& r) { r.structured_output_schema_ref = "s.json"; },
       "request.structured_output_schema_ref 's.json' does not match expected ''"},
  };
  for (const auto& c : cases) {
    LlmCaptureEnvelope capture = valid();
    c.edit(capture.request);
    EXPECT_EQ(validate_error(capture), c.want);
  }
  // A blank provider model passes the capture's own check and fails only by comparison.
  LlmCaptureEnvelope blank = valid();
  blank.request.provider_model = " ";
  EXPECT_TRUE(blank.validate());
  LlmRequestEnvelope expected = request();
  expected.structured_output_schema_ref = "s.json";
  auto absent = valid().validate_against_request(expected);
  EXPECT_EQ(absent.error().text, "request.structured_output_schema_ref '' does not match expected 's.json'");
  expected = request();
  expected.result_observation_kind = "llm.other";
  EXPECT_EQ(valid().validate_against_request(expected).error().text,
            "request.result_observation_kind 'llm.reply' does not match expected 'llm.other'");
}

TEST(LlmCaptureValidation, ValidOutcomePayloadMustCarryTheParsedOutput) {
  LlmCaptureEnvelope c = valid();
  c.outcome_observation.payload = R"({"answer":41})";
  EXPECT_EQ(validate_error(c), "outcome_observation model payload does not match response.parsed_response.payload");
  c.outcome_observation.payload = "not json";
  EXPECT_EQ(validate_error(c),
            "outcome_observation.payload must decode to canonical JSON when response.validation = valid: expected "
            "ident at line 1 column 2");
  c = valid();
  c.outcome_observation.kind = "llm.refusal";
  EXPECT_EQ(validate_error(c), "outcome_observation.kind 'llm.refusal' does not match expected 'llm.reply'");

  auto reply = [](std::string payload) {
    LlmCaptureEnvelope r = valid();
    r.request.result_observation_kind = "llm.assistant_reply_result";
    r.outcome_observation.kind = "llm.assistant_reply_result";
    r.outcome_observation.payload = std::move(payload);
    LlmRequestEnvelope expected = request();
    expected.result_observation_kind = "llm.assistant_reply_result";
    auto v = r.validate_against_request(expected);
    return v ? std::string() : v.error().text;
  };
  EXPECT_EQ(reply(R"({"model_output":{"answer":42},"system_context":7,"other":1})"), "");
  EXPECT_EQ(reply(R"({"model_output":{"answer":42}})"),
            "llm.assistant_reply_result outcome_observation.payload omitted system_context");
  EXPECT_EQ(reply(R"({"system_context":{}})"),
            "llm.assistant_reply_result outcome_observation.payload omitted model_output");
  EXPECT_EQ(reply(R"([1])"), "llm.assistant_reply_result outcome_observation.payload must be an object envelope");
  EXPECT_EQ(reply(R"({"model_output":{"answer":1},"system_context":{}})"),
            "outcome_observation model payload does not match response.parsed_response.payload");
}

manifest::PromptBundle bundle(std::string schema) {
  manifest::PromptBundle b;
  b.version = "tesmar_prompt_bundle_v1";
  b.schema_files.push_back({"schemas/reply.json", std::move(schema)});
  return b;
}

constexpr std::string_view kSchema =
    R"({"type":"object","required":["answer"],"properties":{"answer":{"type":"integer","maximum":42}}})";

TEST(LlmCaptureValidation, PromptBundleSchemaChecks) {
  LlmRequestEnvelope expected = request();
  expected.structured_output_schema_ref = "./schemas/reply.json";
  auto check = [&](LlmCaptureEnvelope c, const manifest::PromptBundle& b) {
    c.request.structured_output_schema_ref = "./schemas/reply.json";
    auto r = c.validate_against_request_and_prompt_bundle(expected, b);
    return r ? std::string() : r.error().text;
  };
  EXPECT_EQ(check(valid(), bundle(std::string(kSchema))), "");
  EXPECT_EQ(check(with_status(LlmValidationStatus::MalformedOutput), bundle(std::string(kSchema))), "");
  EXPECT_EQ(check(with_status(LlmValidationStatus::SchemaMismatch), bundle(std::string(kSchema))),
            "response.validation = schema_mismatch but parsed response matches schema './schemas/reply.json'");
  LlmCaptureEnvelope two = valid();
  two.response.parsed_response =
      LlmParsedResponse{R"({"answer":"x","more":1})", CanonicalValue(Object{{"answer", "x"}, {"more", 1}})};
  two.outcome_observation.payload = R"({"answer":"x","more":1})";
  EXPECT_EQ(check(two, bundle(R"({"type":"object","properties":{"answer":{"type":"integer"}},)"
                              R"("additionalProperties":false})")),
            "response.validation = valid but parsed response does not match schema './schemas/reply.json': "
            "$.answer: type string is not allowed; $: has the member 'more', which is not allowed; $: member 'answer' "
            "does not match its schema");
  EXPECT_EQ(check(valid(), manifest::PromptBundle{}),
            "structured output schema './schemas/reply.json' was not found in the prompt bundle");
  EXPECT_EQ(check(valid(), bundle("{oops")),
            "structured output schema './schemas/reply.json' is not valid JSON: key must be a string at line 1 "
            "column 2");
  EXPECT_EQ(check(with_status(LlmValidationStatus::SchemaMismatch), bundle("{oops")),
            "structured output schema './schemas/reply.json' is not valid JSON: key must be a string at line 1 "
            "column 2");
  // Without a schema in the request, only a schema mismatch is refused.
  EXPECT_TRUE(valid().validate_against_request_and_prompt_bundle(request(), bundle("{oops")));
  EXPECT_EQ(with_status(LlmValidationStatus::SchemaMismatch)
                .validate_against_request_and_prompt_bundle(request(), bundle(std::string(kSchema)))
                .error()
                .text,
            "response.validation = schema_mismatch requires request.structured_output_schema_ref");
}

}  // namespace
}  // namespace tesmar::shell::llm
