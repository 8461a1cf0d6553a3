// Model effects through the intent lifecycle round, with the real model driver behind the
// built-in dispatcher and a fake provider on a loopback port.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/reader.hpp"
#include "shell/effects/builtin_effect_runner.hpp"
#include "shell/effects/intent_lifecycle.hpp"
#include "shell/effects/llm_test_support.hpp"
#include "shell/http_client/testing/fake_endpoint_process.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::shell::effects {
namespace {

using http_client::testing::FakeEndpointProcess;
using ledger::EffectAttemptState;
using ledger::EffectRequestStatus;
using testing::LlmHarness;

constexpr std::uint64_t kNow = 1'700'000'000'000;

struct Round {
  LlmHarness h;
  manifest::TesmarCapabilityConfig capabilities;
  IntentLifecycleOptions options;
  std::vector<evaluator::MaterializedFact> facts = {
      {"f1", "room.free", *CanonicalValue::from_json(R"({"room":"a"})")},
      {"i1", "intent.ask", *CanonicalValue::from_json(R"({"question":"Which room?"})")},
  };

  Round() {
    capabilities.models = {"assistant"};
    capabilities::TesmarIntentCapabilityBinding b;
    b.capability = manifest::TesmarEffectCapability::LlmComplete;
    b.resource = "assistant";
    b.result_kind = "llm.reply";
    capabilities.intents["intent.ask"] = b;
    h.model().schema = "schemas/reply.json";
    options.prompt_bundle = h.bundle;
    options.prompt_bundle_digest = h.bundle.digest();
    options.app_dir = h.dir.path();
  }
  BuiltinEffectRunner driver() {
    BuiltinEffectSettings settings;
    settings.llm.total_timeout = std::chrono::milliseconds(2000);
    return BuiltinEffectRunner(LlmHarness::credentials(), std::move(settings));
  }
  std::expected<IntentLifecycleRound, IntentLifecycleError> run(const EffectDriver& driver, std::uint64_t now = kNow) {
    auto o = options;
    o.now_ms = now;
    return advance_intent_lifecycle(h.store, "default", "sha256:eval", facts, capabilities, h.resources, driver, o);
  }
  ledger::EffectRequestRecord request() {
    return ledger::list_effect_requests(h.store, "default", "sha256:eval")->at(0);
  }
  std::vector<ledger::EffectAttemptRecord> attempts() {
    return *ledger::list_effect_attempts(h.store, request().request_id);
  }
  std::vector<store::StoredObservation> observations() { return *h.store.read_lineage("default"); }
  // The operator's decision to try a reconcile-required attempt again.
  void retry(std::uint32_t attempt_no, std::uint64_t ready_at) {
    const store::Observation decision{"effect.reconcile_decision", R"({"resolution":"retry"})", "decision:1", "unix:1",
                                      "operator"};
    auto resolved = ledger::resolve_reconcile_required_effect_attempt(h.store, request().request_id, attempt_no,
                                                                      ledger::EffectReconcileResolution::Retry,
                                                                      "unix:2", ready_at, decision);
    ASSERT_TRUE(resolved) << store::message(resolved.error());
  }
};

std::string err(const std::expected<IntentLifecycleRound, IntentLifecycleError>& r) {
  return r ? std::string("<ok>") : message(r.error());
}

TEST(LlmLifecycle, AModelTurnIsCalledOnceRecordedAndAppended) {
  FakeEndpointProcess fake(
      R"({"routes":[{"path":"/v1/chat/completions","handler":"openai_chat","replies":[{"output":{"text":"a"}}]}]})");
  Round r;
  r.h.model().base_url = fake.url("/v1");
  auto driver = r.driver();
  auto first = r.run(driver);
  ASSERT_TRUE(first) << err(first);
  EXPECT_EQ(first->succeeded_attempts, 1u);
  EXPECT_EQ(first->appended_observations, 1u);
  const auto attempt = r.attempts().at(0);
  ASSERT_TRUE(attempt.llm_capture);
  EXPECT_EQ(attempt.llm_capture->outcome_observation.kind, "llm.reply");
  EXPECT_EQ(attempt.retry_class, ledger::EffectRetryClass::ManualReconcile);
  const auto observations = r.observations();
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0].observation.payload, R"({"text":"a"})");
  EXPECT_EQ(observations[0].observation.source, "effect:llm.complete");
  // The normalized request is the materialized one: its world slice leaves the intents out.
  EXPECT_EQ(attempt.normalized_request.as_object().at("world_slice").as_array().size(), 1u);

  auto again = r.run(driver, kNow + 1);
  ASSERT_TRUE(again) << err(again);
  EXPECT_EQ(again->attempted_effects, 0u);
  EXPECT_EQ(fake.requests().size(), 1u);
}

// A run killed between starting a model call and completing it: the next round closes the attempt
// by its retry class (an operator decides), and the call then happens once.
TEST(LlmLifecycle, AnInterruptedModelCallDoesNotBlockTheLineage) {
  FakeEndpointProcess fake(
      R"({"routes":[{"path":"/v1/chat/completions","handler":"openai_chat","replies":[{"output":{"text":"a"}}]}]})");
  Round r;
  r.h.model().base_url = fake.url("/v1");
  auto driver = r.driver();
  r.options.crash_after_start = true;
  ASSERT_FALSE(r.run(driver));
  EXPECT_EQ(r.attempts().at(0).state, EffectAttemptState::Started);
  r.options.crash_after_start = false;

  auto recovered = r.run(driver, kNow + 1);
  ASSERT_TRUE(recovered) << err(recovered);
  EXPECT_EQ(recovered->interrupted_attempts, 1u);
  EXPECT_EQ(recovered->reconcile_required_attempts, 1u);
  EXPECT_EQ(r.attempts().at(0).state, EffectAttemptState::ReconcileRequired);
  EXPECT_FALSE(r.attempts().at(0).llm_capture);
  auto quiet = r.run(driver, kNow + 2);
  ASSERT_TRUE(quiet) << err(quiet);
  EXPECT_EQ(quiet->interrupted_attempts, 0u);
  EXPECT_TRUE(fake.requests().empty());

  r.retry(1, kNow + 3);
  auto retried = r.run(driver, kNow + 3);
  ASSERT_TRUE(retried) << err(retried);
  EXPECT_EQ(retried->succeeded_attempts, 1u);
  EXPECT_EQ(fake.requests().size(), 1u);
  std::size_t replies = 0;
  for (const auto& o : r.observations()) replies += o.observation.kind == "llm.reply";
  EXPECT_EQ(replies, 1u);
}

// A provider failure is recorded with its capture; when the attempt is tried again the provider is
// called again instead of the recorded failure being replayed.
TEST(LlmLifecycle, ARetriedFailureCallsTheProviderAgain) {
  FakeEndpointProcess fake(R"({"routes":[
      {"path":"/v1/chat/completions","responses":[{"status":503,"body":"{\"error\":{\"message\":\"busy\"}}"}]},
      {"path":"/v2/chat/completions","handler":"openai_chat","replies":[{"output":{"text":"b"}}]}]})");
  Round r;
  r.h.model().base_url = fake.url("/v1");
  auto driver = r.driver();
  auto first = r.run(driver);
  ASSERT_TRUE(first) << err(first);
  EXPECT_EQ(first->reconcile_required_attempts, 1u);
  const auto failed = r.attempts().at(0);
  ASSERT_TRUE(failed.llm_capture);
  EXPECT_EQ(failed.llm_capture->response.validation, llm::LlmValidationStatus::Error);
  EXPECT_EQ(failed.error_message, "llm provider returned HTTP 503: busy");
  EXPECT_EQ(r.observations().at(0).observation.kind, "llm.error");

  // The provider moved; the request (and its replay identity) stays the same.
  r.h.model().base_url = fake.url("/v2");
  r.retry(1, kNow + 10);
  auto second = r.run(driver, kNow + 10);
  ASSERT_TRUE(second) << err(second);
  EXPECT_EQ(second->succeeded_attempts, 1u);
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(r.observations().back().observation.payload, R"({"text":"b"})");
}

TEST(LlmLifecycle, DeterministicScriptsAnswerWithoutNetwork) {
  Round r;
  r.h.model().provider_mode =
      manifest::TesmarModelProviderMode{manifest::TesmarModelProviderKind::Deterministic, "provider.rhai"};
  r.h.model().credential_ref = "NOT_RESOLVED";
  std::ofstream(r.h.dir / "provider.rhai")
      << "fn deterministic_response(request) { #{ text: request.request_arguments.question } }";
  auto driver = r.driver();
  auto round = r.run(driver);
  ASSERT_TRUE(round) << err(round);
  EXPECT_EQ(round->succeeded_attempts, 1u);
  EXPECT_EQ(r.observations().at(0).observation.payload, R"({"text":"Which room?"})");
  EXPECT_EQ(r.attempts().at(0).llm_capture->response.provenance, llm::LlmResponseProvenance::Deterministic);
}

TEST(LlmLifecycle, ReplayOnlyWithoutARecordingStopsTheRun) {
  Round r;
  r.h.model().replay = "replay";
  auto driver = r.driver();
  auto round = r.run(driver);
  ASSERT_FALSE(round);
  const std::string text = message(round.error());
  EXPECT_TRUE(text.starts_with("effect driver failed while executing request '" + r.request().request_id +
                               "' attempt 1: provider.replay_miss: resources.model.assistant.replay = 'replay' "
                               "requires a recorded llm.complete capture"))
      << text;
}

}  // namespace
}  // namespace tesmar::shell::effects
