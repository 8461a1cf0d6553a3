#include "shell/effects/llm_outcomes.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/effects/llm_test_support.hpp"

namespace tesmar::shell::effects {
namespace {

using testing::LlmHarness;
namespace json = core::json;

LlmHttpResponse answer(std::string body) {
  auto parsed = json::parse(body);
  EXPECT_TRUE(parsed) << body;
  return LlmHttpResponse{std::move(body), std::move(*parsed)};
}

struct Outcome {
  std::string kind;
  std::string payload;
  llm::LlmResponseEnvelope response;
};

// `storable`: whether the capture passes the lifecycle's check. Two answers do not: an empty
// refusal (its diagnostic message is blank) and a chat reply whose request names no chat message.
Outcome judge(LlmHarness& h, const llm::MaterializedLlmTurn& turn, std::string body, bool with_bundle = true,
              bool storable = true) {
  auto context = h.context(turn);
  if (!with_bundle) context.prompt_bundle = nullptr;
  auto out = build_llm_execution_outcome(context, turn, answer(std::move(body)));
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  if (!out) return {};
  EXPECT_TRUE(std::holds_alternative<EffectSucceeded>(*out));
  if (storable) {
    testing::expect_storable(*out, turn, context.prompt_bundle);
  } else {
    EXPECT_FALSE(validate_llm_effect_outcome_capture("sha256:request", 1, turn.request, context.prompt_bundle,
                                                     testing::capture_of(*out)));
  }
  return {testing::observation_of(*out).kind, testing::observation_of(*out).payload,
          testing::capture_of(*out).response};
}

std::string openai(std::string_view message_members, std::string_view rest = "") {
  return R"({"choices":[{"message":{)" + std::string(message_members) + "}}]" + std::string(rest) + "}";
}

TEST(LlmOutcomes, OpenAiStyleAnswers) {
  LlmHarness h;
  h.model().schema = "schemas/reply.json";
  auto turn = h.turn();
  struct Case {
    std::string body;
    std::string kind;
    std::string payload;
    bool storable = true;
  };
  const Case cases[] = {
      {openai(R"("content":"{\"text\":\"room a\"}","refusal":null)"), "llm.reply", R"({"text":"room a"})"},
      {openai(R"("content":"{\"text\":\"x\"}","refusal":"")"), "llm.refusal",
       R"({"message":"","result_kind":"llm.reply"})", false},
      {openai(R"("content":"{\"text\":\"x\"}","refusal":"I cannot help.")"), "llm.refusal",
       R"({"message":"I cannot help.","result_kind":"llm.reply"})"},
      // Content given as parts: the body's own content blocks are looked at instead.
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}],"content":[{"type":"x"},{"text":"{\"text\":\"b\"}"}]})",
       "llm.reply", R"({"text":"b"})"},
      {openai(R"("content":null)"), "llm.malformed_output",
       R"({"message":"provider response did not contain output text","result_kind":"llm.reply"})"},
      {openai(R"("content":"{\"text\":\"x\"} trailing")"), "llm.malformed_output",
       R"({"message":"trailing characters at line 1 column 14","result_kind":"llm.reply"})"},
      {openai(R"("content":"{\"text\":1,\"more\":true}")"), "llm.schema_validation_failed",
       R"({"errors":["$.text: type integer is not allowed","$: has the member 'more', which is not allowed",)"
       R"("$: member 'text' does not match its schema"],"parsed_payload":{"more":true,"text":1},"result_kind":"llm.reply"})"},
  };
  for (const auto& c : cases) {
    Outcome o = judge(h, turn, c.body, true, c.storable);
    EXPECT_EQ(o.kind, c.kind) << c.body;
    EXPECT_EQ(o.payload, c.payload) << c.body;
  }
  // Without a prompt bundle any parseable output is a valid result.
  Outcome unchecked = judge(h, turn, openai(R"("content":"[1,2]")"), false);
  EXPECT_EQ(unchecked.kind, "llm.reply");
  EXPECT_EQ(unchecked.payload, "[1,2]");
}

TEST(LlmOutcomes, DiagnosticsOfUnusableAnswers) {
  LlmHarness h;
  h.model().schema = "schemas/reply.json";
  auto turn = h.turn();
  auto refusal = judge(h, turn, openai(R"("refusal":"no")"));
  ASSERT_TRUE(refusal.response.diagnostic);
  EXPECT_EQ(
      refusal.response.diagnostic->to_json(),
      R"({"capability":"llm.complete","model_ref":"assistant","provider_ref":"openai","provider_model":"gpt-test",)"
      R"("effect_request_id":"sha256:request","effect_attempt_id":"sha256:request#1","request_digest":"sha256:digest",)"
      R"("result_observation_kind":"llm.refusal","failure_class":"refusal","retry_class":"permanent",)"
      R"("redacted_provider_message":"no","remediation":"Inspect provider refusal details and adjust the prompt or )"
      R"(policy if appropriate."})");
  auto malformed = judge(h, turn, openai(R"("content":"nope")"));
  EXPECT_EQ(malformed.response.diagnostic->failure_class, llm::LlmDiagnosticFailureClass::MalformedResponse);
  EXPECT_EQ(malformed.response.diagnostic->retry_class, llm::LlmDiagnosticRetryClass::Unknown);
  EXPECT_EQ(malformed.response.diagnostic->remediation,
            "Inspect the provider response contract and prompt output instructions.");
  auto mismatch = judge(h, turn, openai(R"("content":"{}")"));
  EXPECT_EQ(mismatch.response.diagnostic->failure_class, llm::LlmDiagnosticFailureClass::SchemaValidation);
  EXPECT_EQ(mismatch.response.diagnostic->redacted_provider_message, "$: lacks the required member 'text'");
  auto valid = judge(h, turn, openai(R"("content":"{\"text\":\"t\"}")"));
  EXPECT_FALSE(valid.response.diagnostic);
}

TEST(LlmOutcomes, TokenUsage) {
  LlmHarness h;
  auto turn = h.turn();
  const std::string content = R"("content":"{\"text\":\"t\"}")";
  auto usage = [&](std::string rest) { return judge(h, turn, openai(content, rest)).response.token_usage; };
  EXPECT_EQ(usage(R"(,"usage":{"prompt_tokens":10,"completion_tokens":5})"), (llm::LlmTokenUsage{10, 5, std::nullopt}));
  EXPECT_EQ(usage(R"(,"usage":{"prompt_tokens":10.0,"completion_tokens":-1,"total_tokens":3})"),
            (llm::LlmTokenUsage{std::nullopt, std::nullopt, 3}));
  EXPECT_EQ(usage(R"(,"usage":null)"), llm::LlmTokenUsage{});
  EXPECT_EQ(usage(""), std::nullopt);
  h.model().provider = "anthropic";
  auto anthropic_turn = h.turn();
  auto anthropic =
      judge(h, anthropic_turn,
            R"({"content":[{"type":"text","text":"{\"text\":\"t\"}"}],"usage":{"input_tokens":10,"output_tokens":5}})");
  EXPECT_EQ(anthropic.response.token_usage, (llm::LlmTokenUsage{10, 5, 15}));
}

TEST(LlmOutcomes, AnthropicStyleAnswers) {
  LlmHarness h;
  h.model().provider = " Anthropic";
  auto turn = h.turn();
  EXPECT_EQ(
      judge(h, turn, R"({"content":[{"type":"thinking","thinking":"..."},{"type":"text","text":"{\"text\":\"ok\"}"}]})")
          .payload,
      R"({"text":"ok"})");
  Outcome refused = judge(
      h, turn, R"({"content":[{"type":"text","text":"{\"text\":\"ok\"}"},{"type":"refusal","text":"declined"}]})");
  EXPECT_EQ(refused.kind, "llm.refusal");
  EXPECT_EQ(refused.payload, R"({"message":"declined","result_kind":"llm.reply"})");
  // An OpenAI-style refusal member means nothing to the Anthropic style.
  EXPECT_EQ(judge(h, turn, openai(R"("refusal":"x")")).kind, "llm.malformed_output");
}

TEST(LlmOutcomes, UnsupportedProviderIsADriverError) {
  LlmHarness h;
  h.model().provider = "Local";
  auto turn = h.turn();
  auto context = h.context(turn);
  auto out = build_llm_execution_outcome(context, turn, answer("{}"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "unsupported llm provider 'local' for builtin llm.complete");
}

// The schema is checked from the bundle at every answer: one that went missing is a set-up fault.
TEST(LlmOutcomes, SchemaThatCannotBeLoadedIsADriverError) {
  LlmHarness h;
  h.model().schema = "schemas/reply.json";
  auto turn = h.turn();
  h.bundle.schema_files.clear();
  auto context = h.context(turn);
  auto out = build_llm_execution_outcome(context, turn, answer(openai(R"("content":"{}")")));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "structured output schema 'schemas/reply.json' was not found in the prompt bundle");
  h.bundle.schema_files = {{"schemas/reply.json", R"({"minLength":"x"})"}};
  auto compile = build_llm_execution_outcome(context, turn, answer(openai(R"("content":"{}")")));
  ASSERT_FALSE(compile);
  EXPECT_TRUE(compile.error().message.starts_with("failed to compile structured output schema 'schemas/reply.json': "))
      << compile.error().message;
}

TEST(LlmOutcomes, AssistantReplyPayloadCarriesItsChatMessage) {
  LlmHarness h;
  h.binding.result_kind = "llm.assistant_reply_result";
  struct Case {
    std::string planned;
    std::string payload;
    bool storable;
  };
  const Case cases[] = {
      {R"({"session_id":"s1","message_id":"m1","prompt":"hi"})",
       R"({"model_output":{"text":"t"},"system_context":{"message_id":"m1","session_id":"s1"}})", true},
      {R"({"session_id":"s1","message_id":""})", R"({"text":"t"})", false},
      {R"({"session_id":5,"message_id":"m1"})", R"({"text":"t"})", false},
  };
  for (const auto& c : cases) {
    auto turn = h.turn(c.planned);
    EXPECT_EQ(judge(h, turn, openai(R"("content":"{\"text\":\"t\"}")"), true, c.storable).payload, c.payload)
        << c.planned;
  }
  h.binding.result_kind = "llm.reply";
  auto plain = h.turn(R"({"session_id":"s1","message_id":"m1"})");
  EXPECT_EQ(judge(h, plain, openai(R"("content":"{\"text\":\"t\"}")")).payload, R"({"text":"t"})");
}

TEST(LlmOutcomes, FailureClassesOfFailedCalls) {
  using F = llm::LlmDiagnosticFailureClass;
  struct Case {
    http_client::HttpTransportError error;
    F want;
  };
  auto status = [](std::uint16_t s) { return http_client::HttpTransportError{"m", false, s, std::nullopt}; };
  auto text = [](std::string m) {
    return http_client::HttpTransportError{std::move(m), false, std::nullopt, std::nullopt};
  };
  const Case cases[] = {
      {status(401), F::Authentication},
      {status(403), F::Authorization},
      {status(404), F::Configuration},
      {status(408), F::Timeout},
      {status(409), F::RateLimited},
      {status(425), F::RateLimited},
      {status(429), F::RateLimited},
      {status(500), F::ProviderUnavailable},
      {status(599), F::ProviderUnavailable},
      {status(400), F::ProviderError},
      {status(600), F::ProviderError},
      {text("llm transport failed: Operation Timed Out"), F::Timeout},
      {text("connect TIMEOUT"), F::Timeout},
      {text("llm provider returned invalid JSON response: x"), F::MalformedResponse},
      {text("llm transport failed: Connection refused"), F::Transport},
  };
  for (const auto& c : cases) EXPECT_EQ(llm_failure_class(c.error), c.want) << c.error.message;
}

TEST(LlmOutcomes, FailedCallsMakeFailedAttemptsWithAnErrorObservation) {
  LlmHarness h;
  auto turn = h.turn();
  auto context = h.context(turn);
  auto transient = llm_error_execution_outcome(
      context, turn, http_client::HttpTransportError{"llm transport failed: Connection refused", false, {}, {}});
  ASSERT_TRUE(transient && std::holds_alternative<EffectRetryableFailure>(*transient));
  testing::expect_storable(*transient, turn, &h.bundle);
  EXPECT_EQ(std::get<EffectRetryableFailure>(*transient).error_message, "llm transport failed: Connection refused");
  EXPECT_EQ(
      testing::observation_of(*transient).payload,
      R"({"diagnostic":{"capability":"llm.complete","effect_attempt_id":"sha256:request#1",)"
      R"("effect_request_id":"sha256:request","failure_class":"transport","model_ref":"assistant",)"
      R"("provider_model":"gpt-test","provider_ref":"openai","redacted_provider_message":"llm transport failed: )"
      R"(Connection refused","remediation":"Retry the effect and inspect local network or provider connectivity )"
      R"(if it repeats.","request_digest":"sha256:digest","result_observation_kind":"llm.error",)"
      R"("retry_class":"retryable"},"message":"llm transport failed: Connection refused","result_kind":"llm.reply"})");
  EXPECT_EQ(testing::observation_of(*transient).ref, "llm.error:sha256:digest");
  const auto& response = testing::capture_of(*transient).response;
  EXPECT_EQ(response.raw_response_body, "llm transport failed: Connection refused");
  EXPECT_EQ(response.error_kind, llm::LlmErrorKind::Transient);

  h.attempt.attempt_no = 2;
  auto second = h.context(turn);
  auto permanent = llm_error_execution_outcome(
      second, turn, http_client::HttpTransportError{"llm provider returned HTTP 401", true, 401, "invalid_api_key"});
  ASSERT_TRUE(permanent && std::holds_alternative<EffectPermanentFailure>(*permanent));
  const auto& d = *testing::capture_of(*permanent).response.diagnostic;
  EXPECT_EQ(d.effect_attempt_id, "sha256:request#2");
  EXPECT_EQ(d.failure_class, llm::LlmDiagnosticFailureClass::Authentication);
  EXPECT_EQ(d.retry_class, llm::LlmDiagnosticRetryClass::Permanent);
  EXPECT_EQ(d.http_status, 401);
  EXPECT_EQ(d.provider_error_code, "invalid_api_key");
  EXPECT_EQ(d.remediation, "Check the configured API key or credential for the running Studio/serve process.");
}

TEST(LlmOutcomes, JsonPointer) {
  auto doc = *json::parse(R"({"a":[{"b/c":1,"d~e":2}],"":3})");
  EXPECT_EQ(*json_at_pointer(doc, "/a/0/b~1c"), json::Value(1));
  EXPECT_EQ(*json_at_pointer(doc, "/a/0/d~0e"), json::Value(2));
  EXPECT_EQ(*json_at_pointer(doc, "/"), json::Value(3));
  EXPECT_EQ(json_at_pointer(doc, "/a/1"), nullptr);
  EXPECT_EQ(json_at_pointer(doc, "/a/x"), nullptr);
  EXPECT_EQ(json_at_pointer(doc, "a"), nullptr);
}

}  // namespace
}  // namespace tesmar::shell::effects
