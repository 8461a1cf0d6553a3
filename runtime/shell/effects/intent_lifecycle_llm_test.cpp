// The round's own rules for model requests: what admission requires of the run's options, the
// staleness block of a model-context projection, and the check of an outcome's capture.
#include <gtest/gtest.h>

#include "shell/effects/builtin_effect_runner.hpp"
#include "shell/effects/intent_lifecycle.hpp"
#include "shell/effects/intent_lifecycle_llm.hpp"
#include "shell/effects/llm_test_support.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::shell::effects {
namespace {

using testing::LlmHarness;

struct Admission {
  LlmHarness h;
  manifest::TesmarCapabilityConfig capabilities;
  IntentLifecycleOptions options;
  std::vector<evaluator::MaterializedFact> facts = {
      {"f1", "room.free", *CanonicalValue::from_json(R"({"room":"a"})")},
      {"i1", "intent.ask", *CanonicalValue::from_json(R"({"question":"Which room?"})")},
  };

  Admission() {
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
    options.now_ms = 1'700'000'000'000;
    options.ready_attempt_limit = 0;  // admission only
  }
  std::expected<IntentLifecycleRound, IntentLifecycleError> run(const EffectDriver& driver) {
    return advance_intent_lifecycle(h.store, "default", "sha256:eval", facts, capabilities, h.resources, driver,
                                    options);
  }
  std::vector<ledger::EffectRequestRecord> requests() {
    return *ledger::list_effect_requests(h.store, "default", "sha256:eval");
  }
};

std::string err(const std::expected<IntentLifecycleRound, IntentLifecycleError>& r) {
  return r ? std::string("<ok>") : message(r.error());
}

TEST(LlmAdmission, TheRunMustCarryThePromptBundleThatTheTurnNeeds) {
  const std::string prefix = "intent relation 'intent.ask' produced an invalid request plan: ";
  struct Case {
    std::function<void(Admission&)> change;
    std::string want;
  };
  const Case cases[] = {
      {[](Admission& a) { a.options.prompt_bundle_digest.reset(); },
       "llm.complete requires IntentLifecycleOptions.prompt_bundle_digest"},
      {[](Admission& a) { a.options.prompt_bundle.reset(); },
       "llm.complete requires IntentLifecycleOptions.prompt_bundle when a structured_output_schema_ref is "
       "configured"},
      {[](Admission& a) { a.h.model().schema = "schemas/missing.json"; },
       "structured output schema 'schemas/missing.json' was not found in IntentLifecycleOptions.prompt_bundle"},
  };
  for (const auto& c : cases) {
    Admission a;
    c.change(a);
    const BuiltinEffectRunner driver(LlmHarness::credentials());
    auto r = a.run(driver);
    EXPECT_EQ(err(r), prefix + c.want);
    EXPECT_TRUE(a.requests().empty());
  }
}

llm::LlmContextProjectionReceipt receipt_with(std::string mode, std::uint64_t lag, std::string freshness) {
  llm::LlmContextProjectionReceipt r;
  r.projection_id = "orders_view";
  r.effect_admission = "block_on_stale";
  llm::LlmContextProjectionImportReceipt i;
  i.name = "inventory";
  i.lineage_id = "stock";
  i.dependency_mode = std::move(mode);
  i.declared_head = "latest";
  i.committed_head = 7;
  i.source_available_head = 7 + lag;
  i.lag_observations = lag;
  i.freshness_status = std::move(freshness);
  r.imports.push_back(std::move(i));
  return r;
}

TEST(LlmAdmission, AStaleLiveImportBlocksTheModelCall) {
  struct Case {
    llm::LlmContextProjectionReceipt receipt;
    bool blocked;
  };
  auto warn_only = receipt_with("live", 3, "stale_warning");
  warn_only.effect_admission = "warn";
  const Case cases[] = {
      {receipt_with("live", 0, "fresh"), false},
      {receipt_with("live", 1, "fresh"), true},
      {receipt_with("live", 0, "stale_warning"), true},
      {receipt_with("pinned", 5, "stale_warning"), false},
      {warn_only, false},
  };
  for (const auto& c : cases) {
    Admission a;
    a.options.projection_receipt = c.receipt;
    const BuiltinEffectRunner driver(LlmHarness::credentials());
    auto r = a.run(driver);
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(r->requests_blocked, c.blocked ? 1u : 0u);
    const auto request = a.requests().at(0);
    if (!c.blocked) continue;
    const auto& i = c.receipt.imports[0];
    EXPECT_EQ(*request.blocking_reason,
              "projection_dependency_stale: projection 'orders_view' import 'inventory' from lineage 'stock' is "
              "stale: declared_head=latest, observed_head=7, source_available_head=" +
                  std::to_string(i.source_available_head) + ", lag_observations=" + std::to_string(i.lag_observations) +
                  ", freshness_status=" + i.freshness_status);
  }
}

// A driver whose model answer claims to answer another model: the round refuses to store it.
class WrongModelDriver final : public EffectDriver {
 public:
  explicit WrongModelDriver(const EffectDriver& inner) : inner_(inner) {}
  std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override {
    return inner_.prepare_request(context);
  }
  std::expected<EffectExecutionOutcome, EffectDriverError> execute(EffectDispatchContext& context) const override {
    auto turn = *context.llm_turn;
    llm::LlmCaptureEnvelope capture;
    capture.request = turn.request;
    capture.request.provider_model = "another-model";
    capture.outcome_observation = {"llm.reply", R"({"text":"a"})", "r", context.executed_at, "effect:llm.complete"};
    EffectSucceeded ok;
    ok.observations.push_back(capture.outcome_observation);
    ok.llm_capture = std::move(capture);
    return ok;
  }

 private:
  const EffectDriver& inner_;
};

TEST(LlmAdmission, ACaptureOfAnotherRequestIsNeverStored) {
  Admission a;
  a.options.ready_attempt_limit = 1;
  const BuiltinEffectRunner builtin(LlmHarness::credentials());
  const WrongModelDriver driver(builtin);
  auto r = a.run(driver);
  ASSERT_FALSE(r);
  const auto request_id = a.requests().at(0).request_id;
  EXPECT_TRUE(err(r).starts_with("effect attempt '" + request_id + "#1' has an invalid llm capture contract: "))
      << err(r);
  EXPECT_TRUE((*a.h.store.read_lineage("default")).empty());
}

}  // namespace
}  // namespace tesmar::shell::effects
