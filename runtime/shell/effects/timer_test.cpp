#include "shell/effects/timer.hpp"

#include <gtest/gtest.h>

#include "shell/effects/effect_test_support.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::shell::effects {
namespace {

using manifest::TesmarEffectCapability;

struct Harness : testing::EffectHarness<TimerEffectRunner> {
  Harness() : EffectHarness(TesmarEffectCapability::TimerSchedule, "unix:99999") {}
  auto prepare(std::string_view json) { return EffectHarness::prepare("intent.timer", json); }
};

struct Case {
  std::string_view value;
  std::string_view plan;
  std::string_view receipt;
  std::string_view tick_kind, tick_payload, tick_ref, tick_at;
};
constexpr Case kTimers[] = {
    {R"({"fire_at_ms":0})", R"({"fire_at_ms":0,"kind":"timer.tick"})",
     R"({"fire_at_ms":0,"kind":"timer.tick","payload":{"fire_at_ms":0},"reference":"timer.tick:sha256:d"})",
     "timer.tick", R"({"fire_at_ms":0})", "timer.tick:sha256:d", "unix:0"},
    {R"({"fire_at_ms":1700,"kind":" wake ","payload":{"fire_at_ms":"mine","x":1},"other":2})",
     R"({"fire_at_ms":1700,"kind":"wake","payload":{"fire_at_ms":"mine","x":1}})",
     R"({"fire_at_ms":1700,"kind":"wake","payload":{"fire_at_ms":1700,"x":1},"reference":"timer.tick:sha256:d"})",
     "wake", R"({"fire_at_ms":1700,"x":1})", "timer.tick:sha256:d", "unix:1700"},
    {R"({"fire_at_ms":5,"reference":" r1 "})", R"({"fire_at_ms":5,"kind":"timer.tick","reference":"r1"})",
     R"({"fire_at_ms":5,"kind":"timer.tick","payload":{"fire_at_ms":5},"reference":"r1"})", "timer.tick",
     R"({"fire_at_ms":5})", "r1", "unix:5"},
};

TEST(Timer, PlansAndTicksAtTheFireTime) {
  for (const auto& c : kTimers) {
    Harness h;
    auto prepared = h.prepare(c.value);
    ASSERT_TRUE(prepared) << message(prepared.error());
    EXPECT_EQ(prepared->normalized_request.to_json(), c.plan);
    EXPECT_EQ(prepared->retry_class, ledger::EffectRetryClass::SafeAutoRetry);
    auto outcome = h.execute(prepared->normalized_request);
    ASSERT_TRUE(outcome) << message(outcome.error());
    const auto& ok = std::get<EffectSucceeded>(*outcome);
    EXPECT_EQ(ok.receipt->to_json(), c.receipt);
    ASSERT_EQ(ok.observations.size(), 1u);
    const auto& tick = ok.observations[0];
    EXPECT_EQ(tick.kind, c.tick_kind);
    EXPECT_EQ(tick.payload, c.tick_payload);
    EXPECT_EQ(tick.ref, c.tick_ref);
    EXPECT_EQ(tick.observed_at, c.tick_at);
    EXPECT_EQ(tick.source, "capability:timer.schedule");
  }
}

struct Bad {
  std::string_view value;
  std::string_view want;
};
constexpr Bad kRefused[] = {
    {R"([1])", "timer.schedule request payload must be an object"},
    {R"({})", "intent.value.fire_at_ms must be present"},
    {R"({"fire_at_ms":1.0})", "intent.value.fire_at_ms must be a non-negative integer"},
    {R"({"fire_at_ms":"5"})", "intent.value.fire_at_ms must be a non-negative integer"},
    {R"({"fire_at_ms":null})", "intent.value.fire_at_ms must be a non-negative integer"},
    {R"({"fire_at_ms":-1})", "intent.value.fire_at_ms must be a non-negative integer"},
    {R"({"fire_at_ms":1,"kind":"  "})", "intent.value.kind must not be blank"},
    {R"({"fire_at_ms":1,"kind":null})", "intent.value.kind must be a string"},
    {R"({"fire_at_ms":1,"reference":7})", "intent.value.reference must be a string"},
    {R"({"fire_at_ms":1,"payload":null})", "intent.value.payload must be an object"},
};

TEST(Timer, RefusesBadIntentsWithExactTexts) {
  Harness h;
  for (const auto& c : kRefused) {
    auto got = h.prepare(c.value);
    ASSERT_FALSE(got) << c.value;
    EXPECT_EQ(message(got.error()), c.want);
  }
  h.binding.capability = TesmarEffectCapability::LogDev;
  auto wrong = h.prepare(R"({"fire_at_ms":1})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(message(wrong.error()), "timer effect runner requires capability = timer.schedule");
  auto unreadable = h.execute(CanonicalValue(CanonicalValue::Object{{"kind", CanonicalValue("k")}}));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(message(unreadable.error()),
            "failed to decode timer.schedule normalized_request: missing field `fire_at_ms`");
}

TEST(Timer, StoredReceiptReplaysTheSameTick) {
  Harness h;
  auto first = h.prepare(R"({"fire_at_ms":42})");
  ASSERT_TRUE(first);
  auto ran = h.execute(first->normalized_request, "sha256:t");
  ASSERT_TRUE(ran);
  const auto& original = std::get<EffectSucceeded>(*ran);

  const evaluator::MaterializedFact intent{"f1", "intent.timer", CanonicalValue("x")};
  auto admitted = ledger::admit_effect_request(h.store, {.lineage_id = "default",
                                                         .evaluator_digest = "sha256:eval",
                                                         .observation_head = 7,
                                                         .intent = intent,
                                                         .binding = h.binding,
                                                         .ready_at_ms = 100,
                                                         .first_attempt_admitted_at_ms = 100,
                                                         .admitted_at = "unix:100",
                                                         .normalized_request = first->normalized_request,
                                                         .request_digest = "sha256:t",
                                                         .manual_reconcile = false,
                                                         .idempotency_key = std::nullopt});
  ASSERT_TRUE(admitted && *admitted);
  auto identity = ledger::effect_admission_identity(intent, h.binding.identity_keys);
  const auto id = ledger::effect_request_id("default", intent.relation, *identity, "sha256:t", h.binding);
  ASSERT_TRUE(ledger::mark_effect_attempt_started(h.store, id, 1, "unix:2"));
  ASSERT_TRUE(
      ledger::complete_effect_attempt_success(h.store, id, 1, "unix:3", {}, *original.receipt, std::nullopt, {}));

  // The stored receipt answers even for a normalized request that could not be read.
  auto replayed = h.execute(CanonicalValue(nullptr), "sha256:t");
  ASSERT_TRUE(replayed) << message(replayed.error());
  const auto& again = std::get<EffectSucceeded>(*replayed);
  EXPECT_EQ(again.receipt, original.receipt);
  EXPECT_EQ(again.observations, original.observations);
}

}  // namespace
}  // namespace tesmar::shell::effects
