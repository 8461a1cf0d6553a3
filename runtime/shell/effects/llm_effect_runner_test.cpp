#include "shell/effects/llm_effect_runner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/effects/llm_payload.hpp"
#include "shell/effects/llm_test_support.hpp"
#include "shell/effects/provider_script.hpp"

namespace tesmar::shell::effects {
namespace {

using testing::LlmHarness;
using Object = CanonicalValue::Object;
using manifest::TesmarModelProviderKind;
using manifest::TesmarModelProviderMode;

std::string error_of(const std::expected<EffectExecutionOutcome, EffectDriverError>& r) {
  return r ? "" : r.error().message;
}

// ---- planning --------------------------------------------------------------------------------

TEST(LlmEffectRunnerPlanning, TakesTheIntentObjectForManualReconcile) {
  LlmHarness h;
  LlmEffectRunner runner(LlmHarness::credentials());
  const evaluator::MaterializedFact intent{"f1", "intent.ask", CanonicalValue(Object{{"question", "q"}})};
  auto plan = runner.prepare_request({"default", "sha256:eval", intent, h.binding, h.resources});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->normalized_request, intent.value);
  EXPECT_EQ(plan->retry_class, ledger::EffectRetryClass::ManualReconcile);
  EXPECT_FALSE(plan->idempotency_key);
  EXPECT_FALSE(plan->block_reason);
  for (const char* value : {"[1]", R"("text")", "null"}) {
    const evaluator::MaterializedFact other{"f1", "intent.ask", *CanonicalValue::from_json(value)};
    auto refused = runner.prepare_request({"default", "sha256:eval", other, h.binding, h.resources});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "llm.complete request payload must be an object of scalar intent fields");
  }
}

TEST(LlmEffectRunnerPlanning, ResolvesTheBoundResource) {
  struct Case {
    std::function<void(LlmHarness&)> edit;
    std::string want;
  };
  const Case cases[] = {
      {[](LlmHarness& h) { h.binding.capability = manifest::TesmarEffectCapability::HttpFetch; },
       "llm effect runner requires capability = llm.complete"},
      {[](LlmHarness& h) { h.binding.resource.reset(); }, "llm.complete requires a bound model resource"},
      {[](LlmHarness& h) { h.binding.resource = "Assistant"; },
       "resources.model.Assistant must be configured for llm.complete"},
      {[](LlmHarness& h) { h.model().replay = "later"; },
       "resources.model.assistant.replay must be either 'record' or 'replay'"},
      {[](LlmHarness& h) { h.model().credential_ref = " OTHER_KEY "; },
       "resources.model.assistant.credential_ref 'OTHER_KEY' could not be resolved"},
      // A credential is not needed where no live call can happen.
      {[](LlmHarness& h) {
         h.model().credential_ref = "OTHER_KEY";
         h.model().replay = " replay ";
       },
       ""},
      {[](LlmHarness& h) {
         h.model().credential_ref = "OTHER_KEY";
         h.model().provider_mode = TesmarModelProviderMode{TesmarModelProviderKind::Deterministic, "s.rhai"};
       },
       ""},
      {[](LlmHarness& h) {
         h.model().credential_ref = "OTHER_KEY";
         h.model().provider_mode = TesmarModelProviderMode{TesmarModelProviderKind::Replay, std::nullopt};
       },
       ""},
      {[](LlmHarness& h) {
         h.model().credential_ref = "OTHER_KEY";
         h.model().replay = "record";
       },
       "resources.model.assistant.credential_ref 'OTHER_KEY' could not be resolved"},
      {[](LlmHarness& h) { h.model().credential_ref.reset(); }, ""},
  };
  for (const auto& c : cases) {
    LlmHarness h;
    c.edit(h);
    LlmEffectRunner runner(LlmHarness::credentials());
    const evaluator::MaterializedFact intent{"f1", "intent.ask", CanonicalValue(Object{})};
    auto plan = runner.prepare_request({"default", "sha256:eval", intent, h.binding, h.resources});
    EXPECT_EQ(plan ? "" : plan.error().message, c.want);
  }
}

// A credential reference reads only the app's resolved credentials, never the engine's own
// environment: an environment variable of that name that was not resolved for the app is unknown.
TEST(LlmEffectRunnerPlanning, CredentialReferenceNeverReadsTheEnvironment) {
  LlmHarness h;
  ::setenv("TESMAR_TEST_UNDECLARED_SECRET", "value-from-environment", 1);
  h.model().credential_ref = "TESMAR_TEST_UNDECLARED_SECRET";
  LlmEffectRunner runner(LlmHarness::credentials());
  const evaluator::MaterializedFact intent{"f1", "intent.ask", CanonicalValue(Object{})};
  auto plan = runner.prepare_request({"default", "sha256:eval", intent, h.binding, h.resources});
  ::unsetenv("TESMAR_TEST_UNDECLARED_SECRET");
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message,
            "resources.model.assistant.credential_ref 'TESMAR_TEST_UNDECLARED_SECRET' could not be resolved");
}

// ---- execution decisions ---------------------------------------------------------------------

TEST(LlmEffectRunnerExecution, ReplayMissesAndMissingTurn) {
  const std::string tail =
      " requires a recorded llm.complete capture for request_digest 'sha256:digest'. Record this effect with "
      "replay = 'record' or provider_mode.mode = 'deterministic' at the same lineage, evaluator, and observation "
      "head before running in replay-only mode.";
  struct Case {
    std::function<void(LlmHarness&)> edit;
    bool with_turn;
    std::string want;
  };
  const Case cases[] = {
      {[](LlmHarness& h) { h.model().replay = "replay"; }, true,
       "provider.replay_miss: resources.model.assistant.replay = 'replay'" + tail},
      {[](LlmHarness& h) {
         h.model().replay = "replay";
         h.model().provider_mode = TesmarModelProviderMode{TesmarModelProviderKind::Live, std::nullopt};
       },
       true, "provider.replay_miss: resources.model.assistant.replay = 'replay'" + tail},
      {[](LlmHarness& h) {
         h.model().provider_mode = TesmarModelProviderMode{TesmarModelProviderKind::Replay, std::nullopt};
       },
       true, "provider.replay_miss: resources.model.assistant.provider_mode.mode = 'replay'" + tail},
      {[](LlmHarness&) {}, false, "llm.complete execution requires a materialized llm turn"},
      {[](LlmHarness& h) { h.model().credential_ref = "OTHER_KEY"; }, true,
       "resources.model.assistant.credential_ref 'OTHER_KEY' could not be resolved"},
  };
  for (const auto& c : cases) {
    LlmHarness h;
    auto turn = h.turn();
    c.edit(h);
    auto context = h.context(turn);
    if (!c.with_turn) context.llm_turn.reset();
    LlmEffectRunner runner(LlmHarness::credentials());
    EXPECT_EQ(error_of(runner.execute(context)), c.want);
  }
}

TEST(LlmEffectRunnerExecution, LiveCallNeedsAPromptBundleAndAKnownProvider) {
  LlmHarness h;
  auto turn = h.turn();
  auto context = h.context(turn);
  context.prompt_bundle = nullptr;
  LlmEffectRunner runner(LlmHarness::credentials());
  EXPECT_EQ(error_of(runner.execute(context)), "live llm.complete execution requires a prompt bundle");
  h.model().provider = " Mistral ";
  auto other = h.turn();
  auto other_context = h.context(other);
  EXPECT_EQ(error_of(runner.execute(other_context)), "unsupported llm provider 'mistral' for builtin llm.complete");
}

llm::LlmCaptureEnvelope recorded_error(const llm::MaterializedLlmTurn& turn) {
  llm::LlmCaptureEnvelope c;
  c.request = turn.request;
  c.response.raw_response_body = "llm provider returned HTTP 503";
  c.response.validation = llm::LlmValidationStatus::Error;
  c.response.error_kind = llm::LlmErrorKind::Transient;
  c.response.error_message = "llm provider returned HTTP 503";
  c.outcome_observation = {"llm.error", "{}", "llm.error:sha256:digest", "unix:1", "effect:llm.complete"};
  return c;
}

// A recorded capture is replayed whatever the resource's mode, without any provider call (the
// base URL points nowhere) and without rewriting what was recorded.
TEST(LlmEffectRunnerExecution, ReplaysARecordedCapture) {
  LlmHarness h;
  h.model().base_url = "http://127.0.0.1:1/unreachable";
  auto turn = h.turn();
  llm::LlmCaptureEnvelope answer;
  answer.request = turn.request;
  answer.response.raw_response_body = "raw";
  answer.response.parsed_response =
      llm::LlmParsedResponse{R"({"text":"x"})", *CanonicalValue::from_json(R"({"text":"x"})")};
  answer.response.validation = llm::LlmValidationStatus::SchemaMismatch;
  answer.response.provenance = llm::LlmResponseProvenance::Deterministic;
  answer.outcome_observation = {"llm.schema_validation_failed", "{}", "r", "unix:1", "effect:llm.complete"};
  LlmEffectRunner runner(LlmHarness::credentials());
  for (auto mode : {TesmarModelProviderKind::Live, TesmarModelProviderKind::Replay, TesmarModelProviderKind::Record}) {
    h.model().provider_mode = TesmarModelProviderMode{mode, std::nullopt};
    auto context = h.context(turn);
    context.recorded_llm_capture = answer;
    auto out = runner.execute(context);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(std::holds_alternative<EffectSucceeded>(*out));
    EXPECT_EQ(testing::capture_of(*out), answer);
    EXPECT_EQ(testing::observation_of(*out), answer.outcome_observation);
    EXPECT_FALSE(std::get<EffectSucceeded>(*out).receipt);
  }

  auto context = h.context(turn);
  auto error = recorded_error(turn);
  context.recorded_llm_capture = error;
  auto transient = runner.execute(context);
  ASSERT_TRUE(transient && std::holds_alternative<EffectRetryableFailure>(*transient));
  EXPECT_EQ(std::get<EffectRetryableFailure>(*transient).error_message, "llm provider returned HTTP 503");
  error.response.error_kind = llm::LlmErrorKind::Permanent;
  error.response.error_message.reset();
  context.recorded_llm_capture = error;
  auto permanent = runner.execute(context);
  ASSERT_TRUE(permanent && std::holds_alternative<EffectPermanentFailure>(*permanent));
  EXPECT_EQ(std::get<EffectPermanentFailure>(*permanent).error_message, "llm provider error");
  error.response.error_kind.reset();
  context.recorded_llm_capture = error;
  EXPECT_EQ(error_of(runner.execute(context)), "llm error capture is missing response.error_kind");
}

// ---- the user payload and generation parameters ----------------------------------------------

TEST(LlmPayload, UserMessageHoldsTheArgumentsAndTheSlice) {
  LlmHarness h;
  auto turn = h.turn(R"({"question":"q","generation_params":{"temperature":0}})");
  EXPECT_EQ(core::json::write_compact(llm_user_payload_json(turn.normalized_request, turn.world_slice)),
            R"({"request_arguments":{"question":"q"},"world_slice":[{"fact_id":"f1","relation":"room.free",)"
            R"("value":{"room":"a"}},{"fact_id":"f2","relation":"room.free","value":{"room":"b"}}]})");
  auto empty = h.turn("{}");
  EXPECT_EQ(core::json::write_compact(llm_user_payload_json(empty.normalized_request, empty.world_slice)).substr(0, 40),
            R"({"request_arguments":{},"world_slice":[{)");
  core::json::Object body{{"model", core::json::Value("x")}};
  ASSERT_TRUE(merge_generation_params(body, *CanonicalValue::from_json(R"({"model":"y","top_p":0.5})")));
  EXPECT_EQ(core::json::write_compact(core::json::Value(body)), R"({"model":"y","top_p":0.5})");
  EXPECT_EQ(merge_generation_params(body, CanonicalValue(1)).error().message,
            "llm.complete generation_params must be an object");
}

// ---- deterministic provider scripts ----------------------------------------------------------

struct ScriptCase {
  std::string script;  // written to scripts/provider.rhai; empty: no file
  std::string want;    // driver error; empty: succeeds
};

class DeterministicProvider : public ::testing::Test {
 protected:
  LlmHarness h;
  LlmEffectRunner runner{redaction::ResolvedCredentials{}};
  std::string label;

  void SetUp() override {
    h.model().provider_mode =
        TesmarModelProviderMode{TesmarModelProviderKind::Deterministic, " scripts/provider.rhai "};
    h.model().schema = "schemas/reply.json";
    std::filesystem::create_directories(h.dir / "scripts");
    label = (h.dir.path() / "scripts/provider.rhai").string();
  }
  void write(const std::string& script) { std::ofstream(h.dir / "scripts/provider.rhai") << script; }
  std::expected<EffectExecutionOutcome, EffectDriverError> run(const llm::MaterializedLlmTurn& turn) {
    auto context = h.context(turn);
    return runner.execute(context);
  }
};

TEST_F(DeterministicProvider, AnswersWithTheScriptsResult) {
  write(R"(
    let greeting = "Rooms: ";
    fn deterministic_response(request) {
      let rooms = request.world_slice.map(|f| f.value.room);
      #{ text: "Rooms: " + rooms[0] + ", " + rooms[1] + " for " + request.request_arguments.question }
    }
  )");
  auto turn = h.turn();
  auto out = run(turn);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(std::holds_alternative<EffectSucceeded>(*out));
  testing::expect_storable(*out, turn, &h.bundle);
  const auto& capture = testing::capture_of(*out);
  EXPECT_EQ(capture.response.provenance, llm::LlmResponseProvenance::Deterministic);
  EXPECT_EQ(capture.response.validation, llm::LlmValidationStatus::Valid);
  EXPECT_EQ(capture.response.raw_response_body, R"({"provenance":"deterministic","script":)" +
                                                    core::json::quote(label) +
                                                    R"(,"parsed":{"text":"Rooms: a, b for Which room?"}})");
  EXPECT_EQ(testing::observation_of(*out),
            (core::canonical::Observation{"llm.reply", R"({"text":"Rooms: a, b for Which room?"})",
                                          "llm.reply:sha256:digest", "unix:1700000000000", "effect:llm.complete"}));
  // Without a prompt bundle nothing is validated.
  write("fn deterministic_response(request) { #{ other: 1 } }");
  auto context = h.context(turn);
  context.prompt_bundle = nullptr;
  auto unchecked = runner.execute(context);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(testing::capture_of(*unchecked).response.validation, llm::LlmValidationStatus::Valid);
}

TEST_F(DeterministicProvider, SchemaMismatchIsStillASucceededOutcome) {
  write("fn deterministic_response(request) { #{ text: 7 } }");
  auto turn = h.turn();
  auto out = run(turn);
  ASSERT_TRUE(out && std::holds_alternative<EffectSucceeded>(*out));
  testing::expect_storable(*out, turn, &h.bundle);
  EXPECT_EQ(testing::observation_of(*out).kind, "llm.schema_validation_failed");
  EXPECT_EQ(testing::observation_of(*out).payload,
            R"({"errors":["$.text: type integer is not allowed","$: member 'text' does not match its schema"],)"
            R"("parsed_payload":{"text":7},"result_kind":"llm.reply"})");
}

TEST_F(DeterministicProvider, ScriptFailuresAreDriverErrors) {
  const std::string quoted = "'" + label + "'";
  const ScriptCase cases[] = {
      {"", "failed to read deterministic provider script " + quoted +
               " (resources.model.assistant): No such file or directory"},
      {"fn deterministic_response(request) { ", "failed to compile deterministic provider script " + quoted + ": "},
      {"fn answer(request) { 1 }",
       "deterministic provider script " + quoted + " must export `fn deterministic_response(request)`"},
      {"fn deterministic_response(a, b) { 1 }", "deterministic provider script " + quoted + " failed to execute: "},
      {"loop { }\nfn deterministic_response(request) { 1 }",
       "deterministic provider script " + quoted + " failed to execute: "},
      {"fn deterministic_response(request) { 'c' }",
       "deterministic provider script " + quoted +
           " returned a value that could not be decoded as a canonical JSON-like value: "},
      {"\xff\xfe", "failed to read deterministic provider script " + quoted +
                       " (resources.model.assistant): stream did not contain valid UTF-8"},
  };
  auto turn = h.turn();
  for (const auto& c : cases) {
    std::filesystem::remove(h.dir / "scripts/provider.rhai");
    if (!c.script.empty()) write(c.script);
    auto out = run(turn);
    ASSERT_FALSE(out) << c.script;
    EXPECT_TRUE(out.error().message.starts_with(c.want)) << out.error().message;
  }
}

TEST_F(DeterministicProvider, SettingsItNeeds) {
  auto turn = h.turn();
  h.model().provider_mode->script = "  ";
  EXPECT_EQ(error_of(run(turn)),
            "resources.model.assistant.provider_mode.script must be set when mode = 'deterministic'");
  h.model().provider_mode->script.reset();
  EXPECT_EQ(error_of(run(turn)),
            "resources.model.assistant.provider_mode.script must be set when mode = 'deterministic'");
  h.model().provider_mode->script = "scripts/provider.rhai";
  auto context = h.context(turn);
  context.app_dir.reset();
  EXPECT_EQ(error_of(runner.execute(context)),
            "deterministic provider for resources.model.assistant requires an app_dir; set "
            "IntentLifecycleOptions.app_dir when dispatching");
}

TEST(ProviderScript, ARequestTooDeepForScriptsIsRefused) {
  CanonicalValue deep = CanonicalValue(1);
  for (int i = 0; i < 200; ++i) deep = CanonicalValue(CanonicalValue::Array{std::move(deep)});
  auto r = invoke_deterministic_provider_script("s.rhai", "fn deterministic_response(request) { 1 }", deep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("failed to convert deterministic provider request for 's.rhai': "))
      << r.error().message;
}

TEST(ProviderScript, TopLevelRunsEveryCallAndTheBudgetIsTheDefault) {
  auto request = *CanonicalValue::from_json(R"({"n":2})");
  auto r = invoke_deterministic_provider_script("s.rhai", "let base = 40;\nfn deterministic_response(request) { 42 }",
                                                request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, CanonicalValue(42));
  auto looping = invoke_deterministic_provider_script(
      "s.rhai", "fn deterministic_response(request) { let i = 0; while true { i += 1; } }", request);
  ASSERT_FALSE(looping);
  EXPECT_TRUE(looping.error().message.starts_with("deterministic provider script 's.rhai' failed to execute: "))
      << looping.error().message;
}

}  // namespace
}  // namespace tesmar::shell::effects
