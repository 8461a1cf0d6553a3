#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/digest/sha256.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/llm/response_records.hpp"

namespace tesmar::shell::llm {
namespace {

namespace json = core::json;

LlmRequestEnvelope envelope() {
  LlmRequestEnvelope e;
  e.model_ref = "assistant";
  e.provider_ref = "openai";
  e.provider_model = "gpt-test";
  e.prompt_bundle_digest = "sha256:bundle";
  e.world_slice_digest = "sha256:slice";
  e.result_observation_kind = "llm.result";
  return e;
}

LlmCaptureEnvelope capture() {
  LlmCaptureEnvelope c;
  c.request = envelope();
  c.response.raw_response_body = "{\"a\":1}";
  c.response.parsed_response = LlmParsedResponse{"{\"a\":1}", CanonicalValue(CanonicalValue::Object{{"a", 1}})};
  c.outcome_observation = {"llm.result", "{\"a\":1}", "llm.result:sha256:d", "unix:5", "effect:llm.complete"};
  return c;
}

TEST(LlmRequestEnvelope, WritesDeclaredOrderAndLeavesOutAbsentOptionals) {
  EXPECT_EQ(envelope().to_json(),
            R"({"model_ref":"assistant","provider_ref":"openai","provider_model":"gpt-test",)"
            R"("prompt_bundle_digest":"sha256:bundle","world_slice_digest":"sha256:slice","generation_params":{},)"
            R"("result_observation_kind":"llm.result"})");
  LlmRequestEnvelope e = envelope();
  e.structured_output_schema_ref = "schemas/reply.json";
  e.generation_params = CanonicalValue(CanonicalValue::Object{{"temperature", 0.5}, {"max_tokens", 10}});
  LlmContextProjectionReceipt r;
  r.projection_id = "p";
  r.projection_digest = "sha256:p";
  r.lineage_id = "main";
  r.evaluator_digest = "sha256:e";
  r.committed_head = 7;
  e.model_context_projection = r;
  EXPECT_EQ(e.to_json(),
            R"({"model_ref":"assistant","provider_ref":"openai","provider_model":"gpt-test",)"
            R"("prompt_bundle_digest":"sha256:bundle","world_slice_digest":"sha256:slice",)"
            R"("model_context_projection":{"projection_id":"p","projection_digest":"sha256:p","lineage_id":"main",)"
            R"("evaluator_digest":"sha256:e","committed_head":7,"effect_admission":"warn"},)"
            R"("generation_params":{"max_tokens":10,"temperature":0.5},"result_observation_kind":"llm.result",)"
            R"("structured_output_schema_ref":"schemas/reply.json"})");
  auto back = LlmRequestEnvelope::from_json(e.to_json(json::Layout::Pretty));
  ASSERT_TRUE(back) << json::message(back.error());
  EXPECT_EQ(*back, e);
  // The value form holds the same members with sorted keys.
  EXPECT_EQ(json::write_compact(e.to_json_value()).substr(0, 22), R"({"generation_params":{)");
}

TEST(LlmRequestEnvelope, ReadingRules) {
  struct Case {
    std::string text;
    std::string_view want;  // empty: reads
  };
  const std::string base = R"("model_ref":"m","provider_ref":"p","provider_model":"x","prompt_bundle_digest":"b",)"
                           R"("world_slice_digest":"w","result_observation_kind":"k")";
  const std::string with_params = "{" + base + R"(,"generation_params":{})";
  const Case cases[] = {
      {with_params + R"(,"model_context_projection":null,"structured_output_schema_ref":null,"extra":[1]})", ""},
      {"{" + base + "}", "missing field `generation_params`"},
      {with_params + R"(,"model_ref":"again"})", "duplicate field `model_ref` at line 1 column 173"},
      {R"({"model_ref":"m","provider_ref":5})", "invalid type: integer `5`, expected a string"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"(["m","p","x","b","w"])", "invalid length 5, expected struct LlmRequestEnvelope with 9 elements"},
      {R"(["m","p","x","b","w",null,{"t":1},"k"])", ""},
      {"7", "invalid type: integer `7`, expected struct LlmRequestEnvelope"},
      {with_params + R"(,"model_context_projection":[]})",
       "invalid length 0, expected struct LlmContextProjectionReceipt with 8 elements"},
  };
  for (const auto& c : cases) {
    auto r = LlmRequestEnvelope::from_json(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << json::message(r.error());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(json::message(r.error()), c.want) << c.text;
    }
  }
  auto any_params = LlmRequestEnvelope::from_json(
      R"({"model_ref":"m","provider_ref":"p","provider_model":"x","prompt_bundle_digest":"b",)"
      R"("world_slice_digest":"w","result_observation_kind":"k","generation_params":[1,"two"]})");
  ASSERT_TRUE(any_params);
  EXPECT_EQ(any_params->generation_params.to_json(), R"([1,"two"])");
}

TEST(LlmContextProjectionReceipt, DefaultsAndOmissions) {
  auto r = LlmContextProjectionReceipt::from_json(
      R"({"projection_id":"p","projection_digest":"d","lineage_id":"l","evaluator_digest":"e","committed_head":3,)"
      R"("imports":[{"name":"n","projection_id":"q","projection_digest":"qd","lineage_id":"m","evaluator_digest":"f",)"
      R"("committed_head":2,"dependency_mode":"live"}]})");
  ASSERT_TRUE(r) << json::message(r.error());
  EXPECT_EQ(r->effect_admission, "warn");
  EXPECT_FALSE(r->actor_context_digest);
  ASSERT_EQ(r->imports.size(), 1u);
  EXPECT_EQ(r->imports[0].declared_head, "");
  EXPECT_EQ(r->imports[0].source_available_head, 0u);
  EXPECT_EQ(r->imports[0].lag_observations, 0u);
  EXPECT_EQ(r->imports[0].freshness_status, "");
  // Every member of an import receipt is written; an empty import list is left out.
  EXPECT_EQ(r->to_json(),
            R"({"projection_id":"p","projection_digest":"d","lineage_id":"l","evaluator_digest":"e",)"
            R"("committed_head":3,"effect_admission":"warn","imports":[{"name":"n","projection_id":"q",)"
            R"("projection_digest":"qd","lineage_id":"m","evaluator_digest":"f","committed_head":2,)"
            R"("dependency_mode":"live","declared_head":"","source_available_head":0,"lag_observations":0,)"
            R"("freshness_status":""}]})");
  r->imports.clear();
  auto back = LlmContextProjectionReceipt::from_json(r->to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *r);
  EXPECT_EQ(r->to_json().find("imports"), std::string::npos);
  auto negative = LlmContextProjectionReceipt::from_json(
      R"({"projection_id":"p","projection_digest":"d","lineage_id":"l","evaluator_digest":"e","committed_head":-1})");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text, "invalid value: integer `-1`, expected u64");
}

TEST(LlmWorldSlice, DigestIsOverTheCompactFactArray) {
  EXPECT_EQ(LlmWorldSlice::of({}).digest, core::digest::sha256_digest("[]"));
  LlmWorldSliceFact a{"f1", "room.booked", CanonicalValue(CanonicalValue::Object{{"z", 1}, {"a", "x"}})};
  LlmWorldSliceFact b{"f2", "room.free", CanonicalValue(true)};
  auto slice = LlmWorldSlice::of({a, b});
  EXPECT_EQ(slice.digest,
            core::digest::sha256_digest(R"([{"fact_id":"f1","relation":"room.booked","value":{"a":"x","z":1}},)"
                                        R"({"fact_id":"f2","relation":"room.free","value":true}])"));
  EXPECT_EQ(core::digest::sha256_digest(slice.to_canonical_value().to_json()), slice.digest);
  EXPECT_NE(LlmWorldSlice::of({b, a}).digest, slice.digest);
}

TEST(LlmResponseEnvelope, MinimalFormAndProvenanceDefault) {
  LlmResponseEnvelope r;
  r.raw_response_body = "body";
  r.validation = LlmValidationStatus::MalformedOutput;
  json::Writer w;
  r.write_json(w);
  EXPECT_EQ(
      w.take_text(),
      R"({"raw_response_body":"body","validation":"malformed_output","refusal":"not_refused","provenance":"live"})");
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({"raw_response_body":"b","validation":"valid","refusal":"not_refused"})", ""},
      {R"({"raw_response_body":"b","validation":{"refused":null},"refusal":"refused","provenance":"replayed"})", ""},
      {R"({"raw_response_body":"b","validation":"valid","refusal":"not_refused","provenance":"record"})",
       "unknown variant `record`, expected one of `live`, `deterministic`, `replayed`"},
      {R"({"raw_response_body":"b","validation":"valid","refusal":"no"})",
       "unknown variant `no`, expected `not_refused` or `refused`"},
      {R"({"raw_response_body":"b","validation":3,"refusal":"refused"})",
       "invalid type: integer `3`, expected enum LlmValidationStatus"},
      {R"({"raw_response_body":"b","refusal":"refused"})", "missing field `validation`"},
      {R"({"raw_response_body":"b","validation":"valid","refusal":"not_refused","token_usage":{"input_tokens":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"raw_response_body":"b","validation":"valid","refusal":"not_refused","token_usage":{"input_tokens":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"(["b",null,"valid","not_refused",null,null,null,null])", ""},
      {R"(["b",null,"valid"])", "invalid length 3, expected struct LlmResponseEnvelope with 9 elements"},
      {R"({"raw_response_body":"b","validation":"valid","refusal":"not_refused","parsed_response":["{}"]})",
       "invalid length 1, expected struct LlmParsedResponse with 2 elements"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = LlmResponseEnvelope::from_json_value(*v);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << json::message(r.error());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(json::message(r.error()), c.want) << c.text;
    }
  }
  auto v = json::parse(R"({"raw_response_body":"b","validation":"valid","refusal":"not_refused"})");
  EXPECT_EQ(LlmResponseEnvelope::from_json_value(*v)->provenance, LlmResponseProvenance::Live);
}

TEST(LlmTokenUsage, KeepsOnlyPresentCounts) {
  auto v = json::parse(R"({"input_tokens":10})");
  auto u = LlmTokenUsage::from_json_value(*v);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->input_tokens, 10u);
  EXPECT_FALSE(u->output_tokens);
  json::Writer w;
  u->write_json(w);
  EXPECT_EQ(w.take_text(), R"({"input_tokens":10})");
  json::Writer empty;
  LlmTokenUsage{}.write_json(empty);
  EXPECT_EQ(empty.take_text(), "{}");
  auto short_array = json::parse("[3]");
  auto s = LlmTokenUsage::from_json_value(*short_array);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->input_tokens, 3u);
  EXPECT_FALSE(s->total_tokens);
}

LlmEffectDiagnostic diagnostic() {
  LlmEffectDiagnostic d;
  d.capability = "llm.complete";
  d.model_ref = "assistant";
  d.provider_ref = "openai";
  d.provider_model = "gpt-test";
  d.effect_request_id = "sha256:r";
  d.effect_attempt_id = "sha256:r#1";
  d.request_digest = "sha256:d";
  d.result_observation_kind = "llm.error";
  d.failure_class = LlmDiagnosticFailureClass::RateLimited;
  d.retry_class = LlmDiagnosticRetryClass::Retryable;
  d.redacted_provider_message = "slow down";
  d.remediation = "wait";
  return d;
}

TEST(LlmEffectDiagnostic, ValidationMessages) {
  struct Case {
    void (*edit)(LlmEffectDiagnostic&);
    std::string_view want;
  };
  const Case cases[] = {
      {[](LlmEffectDiagnostic&) {}, ""},
      {[](LlmEffectDiagnostic& d) {
         d.capability = " \t";
         d.remediation = "";
       },
       "diagnostic.capability must not be blank"},
      {[](LlmEffectDiagnostic& d) { d.result_observation_kind = "\u2003"; },
       "diagnostic.result_observation_kind must not be blank"},
      {[](LlmEffectDiagnostic& d) { d.redacted_provider_message = ""; },
       "diagnostic.redacted_provider_message must not be blank"},
      {[](LlmEffectDiagnostic& d) { d.remediation = " "; }, "diagnostic.remediation must not be blank"},
      {[](LlmEffectDiagnostic& d) { d.http_status = 100; }, ""},
      {[](LlmEffectDiagnostic& d) { d.http_status = 599; }, ""},
      {[](LlmEffectDiagnostic& d) { d.http_status = 99; }, "diagnostic.http_status '99' must be between 100 and 599"},
      {[](LlmEffectDiagnostic& d) { d.http_status = 600; }, "diagnostic.http_status '600' must be between 100 and 599"},
      {[](LlmEffectDiagnostic& d) { d.provider_error_code = ""; }, "diagnostic.provider_error_code must not be blank"},
  };
  for (const auto& c : cases) {
    LlmEffectDiagnostic d = diagnostic();
    c.edit(d);
    auto r = d.validate();
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(r.error().text, c.want);
    }
  }
}

TEST(LlmEffectDiagnostic, JsonFormsAndReading) {
  LlmEffectDiagnostic d = diagnostic();
  d.http_status = 429;
  EXPECT_EQ(
      d.to_json(),
      R"({"capability":"llm.complete","model_ref":"assistant","provider_ref":"openai","provider_model":"gpt-test",)"
      R"("effect_request_id":"sha256:r","effect_attempt_id":"sha256:r#1","request_digest":"sha256:d",)"
      R"("result_observation_kind":"llm.error","failure_class":"rate_limited","retry_class":"retryable",)"
      R"("http_status":429,"redacted_provider_message":"slow down","remediation":"wait"})");
  auto back = LlmEffectDiagnostic::from_json_value(d.to_json_value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  auto v = d.to_json_value();
  v.as_object()["http_status"] = json::Value(70000);
  EXPECT_EQ(LlmEffectDiagnostic::from_json_value(v).error().text, "invalid value: integer `70000`, expected u16");
  v.as_object()["http_status"] = json::Value(-3);
  EXPECT_EQ(LlmEffectDiagnostic::from_json_value(v).error().text, "invalid value: integer `-3`, expected u64");
  auto short_array = json::parse(R"(["llm.complete"])");
  EXPECT_EQ(json::message(LlmEffectDiagnostic::from_json_value(*short_array).error()),
            "invalid length 1, expected struct LlmEffectDiagnostic with 14 elements");
}

TEST(LlmRecords, WrongShapesNameTheirRecord) {
  struct Case {
    std::string_view text;
    std::string (*read)(const json::Value&);
    std::string_view want;
  };
  const Case cases[] = {
      {"1",
       [](const json::Value& v) { return std::string(json::message(LlmResponseEnvelope::from_json_value(v).error())); },
       "invalid type: integer `1`, expected struct LlmResponseEnvelope"},
      {"true",
       [](const json::Value& v) { return std::string(json::message(LlmParsedResponse::from_json_value(v).error())); },
       "invalid type: boolean `true`, expected struct LlmParsedResponse"},
      {R"("x")",
       [](const json::Value& v) { return std::string(json::message(LlmTokenUsage::from_json_value(v).error())); },
       "invalid type: string \"x\", expected struct LlmTokenUsage"},
      {"null",
       [](const json::Value& v) { return std::string(json::message(LlmEffectDiagnostic::from_json_value(v).error())); },
       "invalid type: null, expected struct LlmEffectDiagnostic"},
      {"2",
       [](const json::Value& v) {
         return std::string(json::message(LlmContextProjectionImportReceipt::from_json_value(v).error()));
       },
       "invalid type: integer `2`, expected struct LlmContextProjectionImportReceipt"},
      {R"(["n"])",
       [](const json::Value& v) {
         return std::string(json::message(LlmContextProjectionImportReceipt::from_json_value(v).error()));
       },
       "invalid length 1, expected struct LlmContextProjectionImportReceipt with 11 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(*json::parse(c.text)), c.want) << c.text;
}

TEST(LlmCaptureEnvelope, CompactFormRoundTripsAndDropsExtraKeys) {
  LlmCaptureEnvelope c = capture();
  c.response.token_usage = LlmTokenUsage{1, 2, 3};
  const std::string text = c.to_json();
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.substr(0, 24), R"({"request":{"model_ref":)");
  EXPECT_NE(text.find(R"(},"response":{"raw_response_body":)"), std::string::npos);
  EXPECT_NE(text.find(R"("outcome_observation":{"kind":"llm.result","payload":)"), std::string::npos);
  auto back = LlmCaptureEnvelope::from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  std::string extra = text;
  extra.insert(1, R"("note":{"x":[1,2]},)");
  auto with_extra = LlmCaptureEnvelope::from_json(extra);
  ASSERT_TRUE(with_extra);
  EXPECT_EQ(with_extra->to_json(), text);
  EXPECT_EQ(json::message(LlmCaptureEnvelope::from_json("[]").error()),
            "invalid length 0, expected struct LlmCaptureEnvelope with 3 elements");
  EXPECT_EQ(json::message(LlmCaptureEnvelope::from_json("[" + c.request.to_json() + "]").error()),
            "invalid length 1, expected struct LlmCaptureEnvelope with 3 elements");
  EXPECT_EQ(json::message(LlmCaptureEnvelope::from_json("null").error()),
            "invalid type: null, expected struct LlmCaptureEnvelope");
  EXPECT_EQ(json::message(LlmCaptureEnvelope::from_json(R"({"request":{},"response":{}})").error()),
            "missing field `model_ref`");
}

}  // namespace
}  // namespace tesmar::shell::llm
