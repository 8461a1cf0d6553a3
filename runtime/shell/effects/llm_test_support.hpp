// Test helpers of the model completion effect: a model resource "assistant" bound to the
// intents of a test, a prompt bundle with a reply schema, a materialized turn and the dispatch
// context of its first attempt, over a store in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/effects/effect_driver.hpp"
#include "shell/effects/llm_capture_check.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/redaction/credentials.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::effects::testing {

inline constexpr std::string_view kApiKey = "sk-test-0123456789abcdef";
inline constexpr std::string_view kReplySchema =
    R"({"type":"object","required":["text"],"additionalProperties":false,"properties":{"text":{"type":"string"}}})";

struct LlmHarness {
  store::testing::TempDir dir;
  store::ObservationStore store = std::move(*store::ObservationStore::open(dir / "observations.sqlite3"));
  manifest::TesmarResourceConfig resources;
  manifest::PromptBundle bundle;
  capabilities::ResolvedIntentCapabilityBinding binding;
  ledger::EffectRequestRecord request;
  ledger::EffectAttemptRecord attempt;

  LlmHarness() {
    manifest::TesmarModelResourceConfig model;
    model.provider = "openai";
    model.model = "gpt-test";
    model.credential_ref = "OPENAI_TEST_KEY";
    resources.model.emplace("assistant", model);
    bundle.version = "tesmar_prompt_bundle_v1";
    bundle.prompt_files = {{"prompts/a.md", "You answer."}, {"prompts/b.md", "Briefly."}};
    bundle.schema_files = {{"schemas/reply.json", std::string(kReplySchema)}};
    binding.capability = manifest::TesmarEffectCapability::LlmComplete;
    binding.resource = "assistant";
    binding.result_kind = "llm.reply";
    request.request_id = "sha256:request";
    attempt.request_digest = "sha256:digest";
    attempt.attempt_no = 1;
  }

  manifest::TesmarModelResourceConfig& model() { return resources.model.at("assistant"); }

  static redaction::ResolvedCredentials credentials() {
    return redaction::ResolvedCredentials({{"OPENAI_TEST_KEY", std::string(kApiKey)}}, {});
  }

  // The turn of `planned` (an intent value object) over a world of two facts.
  llm::MaterializedLlmTurn turn(const std::string& planned = R"({"question":"Which room?"})") {
    std::vector<evaluator::MaterializedFact> facts = {
        {"f2", "room.free", *core::canonical::CanonicalValue::from_json(R"({"room":"b"})")},
        {"f1", "room.free", *core::canonical::CanonicalValue::from_json(R"({"room":"a"})")},
    };
    auto t = llm::MaterializedLlmTurn::from_planned_request_with_projection(
        binding, resources, bundle.digest(), *core::canonical::CanonicalValue::from_json(planned), facts, std::nullopt);
    EXPECT_TRUE(t) << (t ? "" : t.error().text);
    return std::move(*t);
  }

  // The context of the attempt that executes `turn`.
  EffectDispatchContext context(const llm::MaterializedLlmTurn& turn) {
    request.binding = binding;
    attempt.normalized_request = turn.normalized_request;
    EffectDispatchContext c{std::nullopt, std::nullopt,         store,   request,    attempt,
                            resources,    "unix:1700000000000", &bundle, dir.path(), turn};
    return c;
  }
};

// Every outcome that carries a capture must pass the lifecycle's own check before it is stored.
inline void expect_storable(const EffectExecutionOutcome& outcome, const llm::MaterializedLlmTurn& turn,
                            const manifest::PromptBundle* bundle) {
  const auto& capture =
      std::visit([](const auto& o) -> const std::optional<llm::LlmCaptureEnvelope>& { return o.llm_capture; }, outcome);
  ASSERT_TRUE(capture);
  auto ok = validate_llm_effect_outcome_capture("sha256:request", 1, turn.request, bundle, capture);
  EXPECT_TRUE(ok) << (ok ? "" : store::message(ok.error()));
  const auto& observations = std::visit(
      [](const auto& o) -> const std::vector<core::canonical::Observation>& { return o.observations; }, outcome);
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0], capture->outcome_observation);
}

inline const llm::LlmCaptureEnvelope& capture_of(const EffectExecutionOutcome& outcome) {
  return *std::visit([](const auto& o) -> const std::optional<llm::LlmCaptureEnvelope>& { return o.llm_capture; },
                     outcome);
}

inline const core::canonical::Observation& observation_of(const EffectExecutionOutcome& outcome) {
  return std::visit([](const auto& o) -> const core::canonical::Observation& { return o.observations.at(0); }, outcome);
}

}  // namespace tesmar::shell::effects::testing
