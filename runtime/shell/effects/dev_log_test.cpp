#include "shell/effects/dev_log.hpp"

#include <gtest/gtest.h>

#include "shell/effects/effect_test_support.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/error.hpp"

namespace tesmar::shell::effects {
namespace {

using manifest::TesmarEffectCapability;

struct Harness : testing::EffectHarness<DevLogEffectRunner> {
  std::vector<std::string> lines;
  Harness()
      : EffectHarness(TesmarEffectCapability::LogDev, "unix:1700",
                      [this](std::string line) { lines.push_back(std::move(line)); }) {}
  auto prepare(std::string_view json) { return EffectHarness::prepare("intent.log", json); }
};

struct Case {
  std::string_view value;
  std::string_view line;
  std::string_view receipt;
};
constexpr Case kLogged[] = {
    {R"({"message":"  hello  "})", "log.dev[info] hello",
     R"({"level":"info","logged_at":"unix:1700","message":"hello","rendered":"log.dev[info] hello"})"},
    {R"({"message":"m","level":" WARN ","fields":{"b":2,"a":[1]},"extra":true})", R"(log.dev[WARN] m {"a":[1],"b":2})",
     R"({"fields":{"a":[1],"b":2},"level":"WARN","logged_at":"unix:1700","message":"m",)"
     R"("rendered":"log.dev[WARN] m {\"a\":[1],\"b\":2}"})"},
    {R"({"message":"m","fields":{}})", "log.dev[info] m",
     R"({"level":"info","logged_at":"unix:1700","message":"m","rendered":"log.dev[info] m"})"},
};

TEST(DevLog, RendersOneLineAndKeepsItInTheReceipt) {
  for (const auto& c : kLogged) {
    Harness h;
    auto prepared = h.prepare(c.value);
    ASSERT_TRUE(prepared) << message(prepared.error());
    EXPECT_EQ(prepared->retry_class, ledger::EffectRetryClass::SafeAutoRetry);
    EXPECT_FALSE(prepared->idempotency_key);
    EXPECT_TRUE(h.lines.empty());
    auto outcome = h.execute(prepared->normalized_request);
    ASSERT_TRUE(outcome) << message(outcome.error());
    const auto* ok = std::get_if<EffectSucceeded>(&*outcome);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->observations.empty());
    ASSERT_EQ(h.lines, std::vector<std::string>{std::string(c.line)});
    EXPECT_EQ(ok->receipt->to_json(), c.receipt);
  }
}

struct Bad {
  std::string_view value;
  std::string_view want;
};
constexpr Bad kRefused[] = {
    {R"("text")", "log.dev request payload must be an object"},
    {R"({})", "intent.value.message must be present"},
    {R"({"message":null})", "intent.value.message must be a string"},
    {R"({"message":"  "})", "intent.value.message must not be blank"},
    {R"({"message":"m","level":3})", "intent.value.level must be a string"},
    {R"({"message":"m","level":""})", "intent.value.level must not be blank"},
    {R"({"message":"m","fields":[1]})", "intent.value.fields must be an object"},
};

TEST(DevLog, RefusesBadIntentsWithExactTexts) {
  Harness h;
  for (const auto& c : kRefused) {
    auto got = h.prepare(c.value);
    ASSERT_FALSE(got) << c.value;
    EXPECT_EQ(message(got.error()), c.want);
  }
  h.binding.capability = TesmarEffectCapability::BlobPut;
  auto wrong = h.prepare(R"({"message":"m"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(message(wrong.error()), "log.dev effect runner requires capability = log.dev");
  auto unreadable = h.execute(CanonicalValue(CanonicalValue::Object{{"level", CanonicalValue("info")}}));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(message(unreadable.error()), "failed to decode log.dev normalized_request: missing field `message`");
  EXPECT_TRUE(h.lines.empty());
}

TEST(DevLog, StoredReceiptIsReturnedWithoutEmitting) {
  Harness h;
  const evaluator::MaterializedFact intent{"f1", "intent.log", CanonicalValue("x")};
  const CanonicalValue stored(CanonicalValue::Object{{"rendered", CanonicalValue("earlier")}});
  auto admitted = ledger::admit_effect_request(h.store, {.lineage_id = "default",
                                                         .evaluator_digest = "sha256:eval",
                                                         .observation_head = 7,
                                                         .intent = intent,
                                                         .binding = h.binding,
                                                         .ready_at_ms = 100,
                                                         .first_attempt_admitted_at_ms = 100,
                                                         .admitted_at = "unix:100",
                                                         .normalized_request = CanonicalValue("x"),
                                                         .request_digest = "sha256:logged",
                                                         .manual_reconcile = false,
                                                         .idempotency_key = std::nullopt});
  ASSERT_TRUE(admitted && *admitted);
  auto identity = ledger::effect_admission_identity(intent, h.binding.identity_keys);
  const auto id = ledger::effect_request_id("default", intent.relation, *identity, "sha256:logged", h.binding);
  ASSERT_TRUE(ledger::mark_effect_attempt_started(h.store, id, 1, "unix:2"));
  ASSERT_TRUE(ledger::complete_effect_attempt_success(h.store, id, 1, "unix:3", {}, stored, std::nullopt, {}));

  auto plan = h.prepare(R"({"message":"again"})");
  ASSERT_TRUE(plan);
  auto outcome = h.execute(plan->normalized_request, "sha256:logged");
  ASSERT_TRUE(outcome) << message(outcome.error());
  EXPECT_EQ(std::get<EffectSucceeded>(*outcome).receipt, stored);
  EXPECT_TRUE(h.lines.empty());
}

}  // namespace
}  // namespace tesmar::shell::effects
