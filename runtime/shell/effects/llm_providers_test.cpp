// The provider adapters over real HTTP: a fake provider on a loopback port answers as the test
// scripts it, and logs what it received.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/effects/llm_effect_runner.hpp"
#include "shell/effects/llm_payload.hpp"
#include "shell/effects/llm_test_support.hpp"
#include "shell/http_client/testing/fake_endpoint_process.hpp"

namespace tesmar::shell::effects {
namespace {

using http_client::testing::FakeEndpointProcess;
using testing::LlmHarness;
namespace json = core::json;

std::string route(std::string_view path, std::string_view handler, std::string_view extra) {
  return R"({"path":")" + std::string(path) + R"(","handler":")" + std::string(handler) + "\"" +
         (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

std::string script(std::initializer_list<std::string> routes) {
  std::string out = R"({"routes":[)";
  bool first = true;
  for (const auto& r : routes) {
    if (!first) out += ",";
    out += r;
    first = false;
  }
  return out + "]}";
}

const std::string kReply = R"("replies":[{"output":{"text":"Room a is free."}}])";

struct Run {
  std::expected<EffectExecutionOutcome, EffectDriverError> outcome;
  llm::MaterializedLlmTurn turn;
};

Run run(LlmHarness& h, const http_client::HttpTransportSettings& settings = llm_transport_settings(),
        const std::string& planned = R"({"question":"Which room?"})") {
  auto turn = h.turn(planned);
  auto context = h.context(turn);
  LlmEffectRunner runner(LlmHarness::credentials(), settings);
  auto outcome = runner.execute(context);
  return {std::move(outcome), std::move(turn)};
}

const json::Value& header_of(const json::Value& request, std::string_view name) {
  static const json::Value none;
  const json::Value* headers = request.find("headers");
  const json::Value* v = headers != nullptr ? headers->find(name) : nullptr;
  return v != nullptr ? *v : none;
}

TEST(LlmProviders, OpenAiStyleRequestAndValidResult) {
  FakeEndpointProcess fake(
      script({route("/v1/chat/completions", "openai_chat", R"("api_key":"sk-test-0123456789abcdef",)" + kReply)}));
  LlmHarness h;
  h.model().base_url = fake.url("/v1//");
  h.model().schema = "schemas/reply.json";
  auto r = run(h, llm_transport_settings(),
               R"({"question":"Which room?","generation_params":{"temperature":0,"response_format":{"type":"text"}}})");
  ASSERT_TRUE(r.outcome) << r.outcome.error().message;
  ASSERT_TRUE(std::holds_alternative<EffectSucceeded>(*r.outcome));
  testing::expect_storable(*r.outcome, r.turn, &h.bundle);
  EXPECT_EQ(testing::observation_of(*r.outcome).kind, "llm.reply");
  EXPECT_EQ(testing::observation_of(*r.outcome).payload, R"({"text":"Room a is free."})");
  const auto& response = testing::capture_of(*r.outcome).response;
  EXPECT_EQ(response.provenance, llm::LlmResponseProvenance::Live);
  ASSERT_TRUE(response.token_usage);
  EXPECT_EQ(response.token_usage->output_tokens, 7u);

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("target")->as_string(), "/v1/chat/completions");
  EXPECT_EQ(requests[0].find("method")->as_string(), "POST");
  EXPECT_EQ(header_of(requests[0], "authorization"), json::Value("Bearer sk-test-0123456789abcdef"));
  EXPECT_EQ(header_of(requests[0], "content-type"), json::Value("application/json"));
  const std::string user = json::write_pretty(llm_user_payload_json(r.turn.normalized_request, r.turn.world_slice));
  const std::string expected_body =
      R"({"messages":[{"content":"You answer.\n\nBriefly.","role":"system"},{"content":)" + json::quote(user) +
      R"(,"role":"user"}],"model":"gpt-test","response_format":{"json_schema":{"name":"tesmar_response","schema":)" +
      json::write_compact(*json::parse(testing::kReplySchema)) + R"(},"type":"json_schema"},"temperature":0})";
  EXPECT_EQ(requests[0].find("body")->as_string(), expected_body);
}

TEST(LlmProviders, AnthropicStyleRequest) {
  FakeEndpointProcess fake(
      script({route("/v1/messages", "anthropic_messages", R"("api_key":"sk-test-0123456789abcdef",)" + kReply)}));
  LlmHarness h;
  h.model().provider = "anthropic";
  h.model().base_url = fake.url("/v1");
  h.model().schema = "schemas/reply.json";
  auto r = run(h, llm_transport_settings(), R"({"question":"q","generation_params":{"max_tokens":64}})");
  ASSERT_TRUE(r.outcome) << r.outcome.error().message;
  testing::expect_storable(*r.outcome, r.turn, &h.bundle);
  EXPECT_EQ(testing::observation_of(*r.outcome).payload, R"({"text":"Room a is free."})");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(header_of(requests[0], "x-api-key"), json::Value("sk-test-0123456789abcdef"));
  EXPECT_EQ(header_of(requests[0], "anthropic-version"), json::Value("2023-06-01"));
  EXPECT_TRUE(header_of(requests[0], "authorization").is_null());
  auto body = json::parse(requests[0].find("body")->as_string());
  ASSERT_TRUE(body);
  EXPECT_EQ(*body->find("max_tokens"), json::Value(64));
  EXPECT_EQ(*body->find("system"), json::Value("You answer.\n\nBriefly."));
  EXPECT_EQ(body->find("response_format"), nullptr);
}

TEST(LlmProviders, NoCredentialHeaderWithoutACredential) {
  FakeEndpointProcess fake(script({route("/chat/completions", "openai_chat", kReply)}));
  LlmHarness h;
  h.model().base_url = fake.url();
  h.model().credential_ref.reset();
  auto r = run(h);
  ASSERT_TRUE(r.outcome) << r.outcome.error().message;
  EXPECT_TRUE(header_of(fake.requests().at(0), "authorization").is_null());
}

TEST(LlmProviders, AnswersThatAreNotResults) {
  FakeEndpointProcess fake(script({route("/v1/chat/completions", "openai_chat",
                                         R"("replies":[{"output":{"answer":1}},{"output_text":"not json"},)"
                                         R"({"refusal":"I will not."},{}])")}));
  LlmHarness h;
  h.model().base_url = fake.url("/v1");
  h.model().schema = "schemas/reply.json";
  const std::pair<std::string, std::string> wanted[] = {
      {"llm.schema_validation_failed",
       R"({"errors":["$: has the member 'answer', which is not allowed","$: lacks the required member 'text'"],)"
       R"("parsed_payload":{"answer":1},"result_kind":"llm.reply"})"},
      {"llm.malformed_output", R"({"message":"expected ident at line 1 column 2","result_kind":"llm.reply"})"},
      {"llm.refusal", R"({"message":"I will not.","result_kind":"llm.reply"})"},
      {"llm.malformed_output",
       R"({"message":"provider response did not contain output text","result_kind":"llm.reply"})"},
  };
  for (const auto& [kind, payload] : wanted) {
    auto r = run(h);
    ASSERT_TRUE(r.outcome) << r.outcome.error().message;
    ASSERT_TRUE(std::holds_alternative<EffectSucceeded>(*r.outcome)) << kind;
    testing::expect_storable(*r.outcome, r.turn, &h.bundle);
    EXPECT_EQ(testing::observation_of(*r.outcome).kind, kind);
    EXPECT_EQ(testing::observation_of(*r.outcome).payload, payload);
  }
}

struct Failure {
  bool permanent;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<std::string> code;
  llm::LlmDiagnosticFailureClass failure_class;
};

Failure failure_of(const Run& r, const manifest::PromptBundle& bundle) {
  EXPECT_TRUE(r.outcome) << (r.outcome ? "" : r.outcome.error().message);
  if (!r.outcome) return {};
  testing::expect_storable(*r.outcome, r.turn, &bundle);
  const auto& capture = testing::capture_of(*r.outcome);
  EXPECT_EQ(testing::observation_of(*r.outcome).kind, "llm.error");
  const auto& d = *capture.response.diagnostic;
  const bool permanent = std::holds_alternative<EffectPermanentFailure>(*r.outcome);
  const std::string message = permanent ? std::get<EffectPermanentFailure>(*r.outcome).error_message
                                        : std::get<EffectRetryableFailure>(*r.outcome).error_message;
  EXPECT_EQ(d.redacted_provider_message, message);
  return {permanent, message, d.http_status, d.provider_error_code, d.failure_class};
}

TEST(LlmProviders, ErrorStatuses) {
  using F = llm::LlmDiagnosticFailureClass;
  const std::string long_message(300, 'x');
  struct Case {
    std::string response;  // scripted response object
    Failure want;
  };
  const Case cases[] = {
      {R"({"status":429,"body":"{\"error\":{\"type\":\" rate_limit \",\"message\":\"slow\\n  down   now\"}}"})",
       {false, "llm provider returned HTTP 429: slow down now", 429, "rate_limit", F::RateLimited}},
      {R"({"status":400,"body":"{\"error\":{\"code\":17,\"type\":\"invalid_request\",\"message\":\"bad\"}}"})",
       {true, "llm provider returned HTTP 400: bad", 400, "invalid_request", F::ProviderError}},
      {R"({"status":503,"body":""})",
       {false, "llm provider returned HTTP 503", 503, std::nullopt, F::ProviderUnavailable}},
      {R"({"status":404,"body":"{\"detail\":\"no such model\"}"})",
       {true, "llm provider returned HTTP 404: no such model", 404, std::nullopt, F::Configuration}},
      {R"({"status":500,"body":"{\"message\":\")" + long_message + R"(\"}"})",
       {false, "llm provider returned HTTP 500: " + long_message.substr(0, 240) + "...", 500, std::nullopt,
        F::ProviderUnavailable}},
      {R"({"status":502,"body":"{\"message\":\")" + long_message.substr(0, 240) + R"(\"}"})",
       {false, "llm provider returned HTTP 502: " + long_message.substr(0, 240), 502, std::nullopt,
        F::ProviderUnavailable}},
      // The key a provider echoes back never reaches the ledger.
      {R"({"status":403,"body":"{\"error\":{\"message\":\"key sk-test-0123456789abcdef lacks access\"}}"})",
       {true, "llm provider returned HTTP 403: key [redacted] lacks access", 403, std::nullopt, F::Authorization}},
      {R"({"status":200,"body":"<html>"})",
       {true, "llm provider returned invalid JSON response: expected value at line 1 column 1", std::nullopt,
        std::nullopt, F::MalformedResponse}},
      {R"({"status":200,"body":""})",
       {true, "llm provider returned invalid JSON response: EOF while parsing a value at line 1 column 0", std::nullopt,
        std::nullopt, F::MalformedResponse}},
  };
  for (const auto& c : cases) {
    FakeEndpointProcess fake(R"({"routes":[{"path":"/v1/chat/completions","responses":[)" + c.response + "]}]}");
    LlmHarness h;
    h.model().base_url = fake.url("/v1");
    Failure got = failure_of(run(h), h.bundle);
    EXPECT_EQ(got.permanent, c.want.permanent) << c.response;
    EXPECT_EQ(got.message, c.want.message) << c.response;
    EXPECT_EQ(got.status, c.want.status) << c.response;
    EXPECT_EQ(got.code, c.want.code) << c.response;
    EXPECT_EQ(got.failure_class, c.want.failure_class) << c.response;
  }
}

TEST(LlmProviders, WrongKeyIsAnAuthenticationFailure) {
  FakeEndpointProcess fake(script({route("/v1/chat/completions", "openai_chat", R"("api_key":"sk-other",)" + kReply)}));
  LlmHarness h;
  h.model().base_url = fake.url("/v1");
  Failure got = failure_of(run(h), h.bundle);
  EXPECT_TRUE(got.permanent);
  EXPECT_EQ(got.message, "llm provider returned HTTP 401: invalid api key");
  EXPECT_EQ(got.code, "authentication_error");
  EXPECT_EQ(got.failure_class, llm::LlmDiagnosticFailureClass::Authentication);
}

TEST(LlmProviders, SlowEndlessAndClosedAnswers) {
  using F = llm::LlmDiagnosticFailureClass;
  http_client::HttpTransportSettings settings = llm_transport_settings();
  settings.total_timeout = std::chrono::milliseconds(400);
  settings.max_response_body_bytes = 4096;
  struct Case {
    std::string response;
    bool permanent;
    std::string message_start;
    F failure_class;
  };
  const Case cases[] = {
      {R"({"status":200,"delay_ms":3000,"body":"{}"})", false, "llm transport failed: ", F::Timeout},
      {R"({"status":200,"stream":{"chunk":"{\"a\":1}","interval_ms":50}})", false,
       "llm transport failed: ", F::Timeout},
      {R"({"status":200,"stream":{"chunk":")" + std::string(1024, 'x') + R"("}})", true,
       "llm transport failed: http response body exceeds the limit of 4096 bytes", F::Transport},
      {R"({"close":"before_response"})", false, "llm transport failed: ", F::Transport},
      {R"({"status":200,"body":"{\"choices\":[]}","close":"mid_body"})", true,
       "failed to read http response body: ", F::Transport},
  };
  for (const auto& c : cases) {
    FakeEndpointProcess fake(R"({"routes":[{"path":"/chat/completions","responses":[)" + c.response + "]}]}");
    LlmHarness h;
    h.model().base_url = fake.url();
    Failure got = failure_of(run(h, settings), h.bundle);
    EXPECT_EQ(got.permanent, c.permanent) << c.response;
    EXPECT_TRUE(got.message.starts_with(c.message_start)) << got.message;
    EXPECT_EQ(got.failure_class, c.failure_class) << got.message;
  }
}

// The provider may redirect (up to five hops); its key goes along only within its own origin.
TEST(LlmProviders, RedirectsNeverCarryTheKeyToAnotherOrigin) {
  FakeEndpointProcess other(script({route("/v1/chat/completions", "openai_chat", kReply)}));
  FakeEndpointProcess same_origin(script(
      {R"({"path":"/v1/chat/completions","responses":[{"status":307,"headers":{"location":"http://127.0.0.1:{port}/v2/chat/completions"}}]})",
       route("/v2/chat/completions", "openai_chat", kReply)}));
  FakeEndpointProcess cross_origin(
      R"({"routes":[{"path":"/v1/chat/completions","responses":[{"status":307,"headers":{"location":")" +
      other.url("/v1/chat/completions") + R"("}}]}]})");
  for (FakeEndpointProcess* first : {&same_origin, &cross_origin}) {
    LlmHarness h;
    h.model().base_url = first->url("/v1");
    auto r = run(h);
    ASSERT_TRUE(r.outcome) << r.outcome.error().message;
    EXPECT_EQ(testing::observation_of(*r.outcome).kind, "llm.reply");
  }
  auto kept = same_origin.requests();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(header_of(kept[1], "authorization"), json::Value("Bearer sk-test-0123456789abcdef"));
  auto followed = other.requests();
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_TRUE(header_of(followed[0], "authorization").is_null());
  EXPECT_EQ(header_of(cross_origin.requests().at(0), "authorization"), json::Value("Bearer sk-test-0123456789abcdef"));

  FakeEndpointProcess loop(
      R"({"routes":[{"path":"/chat/completions","responses":[{"status":302,"headers":{"location":"/chat/completions"}}]}]})");
  LlmHarness h;
  h.model().base_url = loop.url();
  Failure got = failure_of(run(h), h.bundle);
  EXPECT_TRUE(got.permanent);
  EXPECT_EQ(got.message, "llm transport failed: too many redirects (limit 5)");
}

// A schema that cannot be sent stops the attempt before anything goes out.
TEST(LlmProviders, UnusableSchemasAreDriverErrors) {
  FakeEndpointProcess fake(script({route("/chat/completions", "openai_chat", kReply)}));
  LlmHarness h;
  h.model().base_url = fake.url();
  h.model().schema = "schemas/reply.json";
  auto turn = h.turn();
  LlmEffectRunner runner(LlmHarness::credentials());
  h.bundle.schema_files.clear();
  auto missing_context = h.context(turn);
  auto missing = runner.execute(missing_context);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "structured output schema 'schemas/reply.json' was not found in the prompt bundle");
  h.bundle.schema_files = {{"schemas/reply.json", "{\"type\":"}};
  auto broken_context = h.context(turn);
  auto broken = runner.execute(broken_context);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message,
            "structured output schema 'schemas/reply.json' is not valid JSON: EOF while parsing a value at line 1 "
            "column 8");
  EXPECT_TRUE(fake.requests().empty());
}

// A recorded capture answers the attempt: the provider, running or stopped, sees nothing.
TEST(LlmProviders, ReplayFromACaptureCallsNoProvider) {
  FakeEndpointProcess fake(script({route("/v1/chat/completions", "openai_chat", kReply)}));
  LlmHarness h;
  h.model().base_url = fake.url("/v1");
  auto live = run(h);
  ASSERT_TRUE(live.outcome) << live.outcome.error().message;
  const llm::LlmCaptureEnvelope recorded = testing::capture_of(*live.outcome);
  ASSERT_EQ(fake.requests().size(), 1u);

  LlmEffectRunner runner(LlmHarness::credentials());
  auto context = h.context(live.turn);
  context.recorded_llm_capture = recorded;
  auto replayed = runner.execute(context);
  ASSERT_TRUE(replayed) << replayed.error().message;
  EXPECT_EQ(testing::capture_of(*replayed), recorded);
  EXPECT_EQ(testing::observation_of(*replayed), recorded.outcome_observation);
  EXPECT_EQ(fake.requests().size(), 1u);
  fake.stop();
  auto offline = runner.execute(context);
  ASSERT_TRUE(offline);
  EXPECT_EQ(testing::observation_of(*offline), recorded.outcome_observation);
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace tesmar::shell::effects
