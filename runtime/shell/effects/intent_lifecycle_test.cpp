#include "shell/effects/intent_lifecycle.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/digest/sha256.hpp"
#include "shell/capabilities/retry_schedule.hpp"
#include "shell/effects/builtin_effect_runner.hpp"
#include "shell/effects/request_digest.hpp"
#include "shell/http_client/testing/fake_endpoint_process.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::effects {
namespace {

using capabilities::EffectRetryBackoff;
using capabilities::EffectRetryJitter;
using capabilities::EffectRetryOnExhausted;
using capabilities::EffectRetryPolicyConfig;
using http_client::testing::FakeEndpointProcess;
using ledger::EffectAttemptState;
using ledger::EffectRequestStatus;
using ledger::EffectTerminalKind;
using manifest::TesmarEffectCapability;
using store::testing::TempDir;

constexpr std::uint64_t kNow = 1'700'000'000'000;

CanonicalValue value(std::string_view json) { return *CanonicalValue::from_json(json); }
evaluator::MaterializedFact fact(std::string id, std::string relation, std::string_view json) {
  return {std::move(id), std::move(relation), value(json)};
}

// A driver whose plans and outcomes the test chooses.
class ScriptedDriver final : public EffectDriver {
 public:
  ledger::EffectRetryClass retry_class = ledger::EffectRetryClass::SafeAutoRetry;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> planning_error;
  mutable std::deque<std::expected<EffectExecutionOutcome, EffectDriverError>> outcomes;
  mutable int executed = 0;

  std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override {
    if (planning_error) return std::unexpected(EffectDriverError{*planning_error});
    PreparedEffectRequest plan;
    plan.normalized_request = context.intent.value;
    plan.retry_class = retry_class;
    plan.idempotency_key = idempotency_key;
    return plan;
  }
  std::expected<EffectExecutionOutcome, EffectDriverError> execute(EffectDispatchContext& context) const override {
    ++executed;
    if (outcomes.empty()) {
      EffectSucceeded ok;
      ok.observations.push_back({"done", "{}", "done:" + context.attempt.request_digest, context.executed_at, "test"});
      return ok;
    }
    auto next = std::move(outcomes.front());
    outcomes.pop_front();
    return next;
  }
};

EffectExecutionOutcome transient(std::string why) {
  EffectRetryableFailure f;
  f.error_message = std::move(why);
  return f;
}

struct Harness {
  TempDir dir;
  store::ObservationStore store = std::move(*store::ObservationStore::open(dir / "observations.sqlite3"));
  manifest::TesmarCapabilityConfig capabilities;
  manifest::TesmarResourceConfig resources;
  IntentLifecycleOptions options;
  std::vector<std::string> logged;

  Harness() {
    capabilities.dev_log = true;
    capabilities.timers = true;
    capabilities.blob_store = true;
    bind("intent.log", TesmarEffectCapability::LogDev);
    bind("intent.timer", TesmarEffectCapability::TimerSchedule);
    bind("intent.blob", TesmarEffectCapability::BlobPut);
    options.now_ms = kNow;
  }
  void bind(std::string relation, TesmarEffectCapability c, std::optional<std::string> resource = std::nullopt,
            std::optional<std::string> policy = std::nullopt) {
    manifest::TesmarIntentCapabilityBinding b;
    b.capability = c;
    b.resource = std::move(resource);
    b.retry_policy = std::move(policy);
    capabilities.intents[relation] = b;
  }
  void http_resource(const std::string& base_url) {
    capabilities.http_clients.push_back("api");
    manifest::TesmarHttpResourceConfig r;
    r.base_url = base_url;
    r.tls = "allow_http";
    r.allow_private_network = true;
    resources.http["api"] = r;
  }
  BuiltinEffectRunner builtin() {
    BuiltinEffectSettings settings;
    settings.http.total_timeout = std::chrono::milliseconds(2000);
    settings.dev_log_sink = [this](std::string line) { logged.push_back(std::move(line)); };
    return BuiltinEffectRunner(redaction::ResolvedCredentials(), std::move(settings));
  }
  std::expected<IntentLifecycleRound, IntentLifecycleError> round(const std::vector<evaluator::MaterializedFact>& facts,
                                                                  const EffectDriver& driver,
                                                                  std::uint64_t now = kNow) {
    auto o = options;
    o.now_ms = now;
    return advance_intent_lifecycle(store, "default", "sha256:eval", facts, capabilities, resources, driver, o);
  }
  std::vector<ledger::EffectRequestRecord> requests() {
    return *ledger::list_effect_requests(store, "default", "sha256:eval");
  }
  std::vector<ledger::EffectAttemptRecord> attempts(std::size_t request = 0) {
    return *ledger::list_effect_attempts(store, requests().at(request).request_id);
  }
  std::vector<store::StoredObservation> observations() { return *store.read_lineage("default"); }
};

std::string err(const std::expected<IntentLifecycleRound, IntentLifecycleError>& r) {
  return r ? std::string("<ok>") : message(r.error());
}

TEST(IntentLifecycle, AdmitsExecutesAndAppendsOnceThenRestsQuiescent) {
  Harness h;
  auto driver = h.builtin();
  const std::vector facts = {fact("f2", "intent.log", R"({"message":"second"})"),
                             fact("f1", "intent.log", R"({"message":"first"})"),
                             fact("f0", "booking", R"({"message":"not an intent"})"),
                             fact("f3", "intent.blob", R"({"body":"hello","kind":"blob.stored"})")};
  auto first = h.round(facts, driver);
  ASSERT_TRUE(first) << err(first);
  IntentLifecycleRound want;
  want.requests_recorded = 3;
  want.attempted_effects = 3;
  want.succeeded_attempts = 3;
  want.appended_observations = 1;  // the blob's; log lines keep a receipt only
  EXPECT_EQ(*first, want);
  EXPECT_EQ(h.logged, (std::vector<std::string>{"log.dev[info] first", "log.dev[info] second"}));
  ASSERT_EQ(h.observations().size(), 1u);

  auto again = h.round(facts, driver, kNow + 5);
  ASSERT_TRUE(again) << err(again);
  EXPECT_EQ(*again, IntentLifecycleRound{});
  EXPECT_EQ(h.logged.size(), 2u);
  for (const auto& r : h.requests()) {
    EXPECT_EQ(r.status, EffectRequestStatus::Succeeded);
    EXPECT_EQ(r.admitted_at, "unix:1700000000000");
    EXPECT_EQ(r.observation_head, 0u);
  }
}

TEST(IntentLifecycle, ATimerWaitsForItsFireTime) {
  Harness h;
  auto driver = h.builtin();
  const std::vector facts = {fact("t", "intent.timer", R"({"fire_at_ms":1700000060000,"kind":"wake"})")};
  auto admitted = h.round(facts, driver);
  ASSERT_TRUE(admitted) << err(admitted);
  EXPECT_EQ(admitted->requests_recorded, 1u);
  EXPECT_EQ(admitted->attempted_effects, 0u);
  EXPECT_EQ(h.attempts().at(0).ready_at_ms, 1'700'000'060'000u);

  auto early = h.round(facts, driver, 1'700'000'059'999);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->attempted_effects, 0u);
  auto fired = h.round(facts, driver, 1'700'000'060'000);
  ASSERT_TRUE(fired) << err(fired);
  EXPECT_EQ(fired->attempted_effects, 1u);
  EXPECT_EQ(fired->appended_observations, 1u);
  EXPECT_EQ(h.observations().at(0).observation.kind, "wake");
}

TEST(IntentLifecycle, ErrorsStopTheRoundAndKeepWhatWasWritten) {
  struct Case {
    std::function<void(Harness&, ScriptedDriver&)> set_up;
    std::vector<evaluator::MaterializedFact> facts;
    std::string want;
    std::size_t requests_written;
  };
  const Case cases[] = {
      {[](Harness&, ScriptedDriver&) {},
       {fact("a", "intent.log", R"({"message":"m"})"), fact("b", "intent.unbound", "{}")},
       "intent relation 'intent.unbound' must declare a capability binding in [capabilities].intents or use a "
       "concrete V1 capability intent namespace",
       1},
      {[](Harness&, ScriptedDriver& d) { d.planning_error = "intent.value.message must be present"; },
       {fact("a", "intent.log", "{}")},
       "effect driver failed while planning intent 'intent.log': intent.value.message must be present",
       0},
      {[](Harness&, ScriptedDriver& d) { d.idempotency_key = " \u00a0 "; },
       {fact("a", "intent.log", "{}")},
       "intent relation 'intent.log' produced an invalid request plan: idempotency_key must not be blank",
       0},
      {[](Harness&, ScriptedDriver&) {},
       {fact("a", "intent.timer", R"({"fire_at_ms":"soon"})")},
       "intent relation 'intent.timer' produced an invalid request plan: failed to decode timer.schedule "
       "normalized_request: invalid type for `fire_at_ms`, expected u64",
       0},
      {[](Harness&, ScriptedDriver& d) {
         d.outcomes.push_back(std::unexpected(EffectDriverError{"provider.replay_miss: no recorded answer"}));
       },
       {fact("a", "intent.log", "{}")},
       "effect driver failed while executing request '{id}' attempt 1: provider.replay_miss: no recorded answer",
       1},
  };
  for (const auto& c : cases) {
    Harness h;
    ScriptedDriver driver;
    c.set_up(h, driver);
    auto r = h.round(c.facts, driver);
    ASSERT_FALSE(r) << c.want;
    std::string want = c.want;
    if (auto at = want.find("{id}"); at != std::string::npos) want.replace(at, 4, h.requests().at(0).request_id);
    EXPECT_EQ(message(r.error()), want);
    EXPECT_EQ(h.requests().size(), c.requests_written) << c.want;
  }
}

TEST(IntentLifecycle, ACrashAfterStartIsRecoveredByTheNextRoundByItsRetryClass) {
  for (auto retry_class : {ledger::EffectRetryClass::SafeAutoRetry, ledger::EffectRetryClass::ManualReconcile}) {
    Harness h;
    ScriptedDriver driver;
    driver.retry_class = retry_class;
    const std::vector facts = {fact("a", "intent.log", R"({"message":"m"})")};
    h.options.crash_after_start = true;
    auto crashed = h.round(facts, driver);
    ASSERT_FALSE(crashed);
    const auto request_id = h.requests().at(0).request_id;
    EXPECT_EQ(message(crashed.error()), "crash injection halted request '" + request_id + "' attempt 1 after start");
    EXPECT_EQ(h.attempts().at(0).state, EffectAttemptState::Started);
    EXPECT_EQ(driver.executed, 0);

    h.options.crash_after_start = false;
    auto recovered = h.round(facts, driver, kNow + 1);
    ASSERT_TRUE(recovered) << err(recovered);
    EXPECT_EQ(recovered->interrupted_attempts, 1u);
    EXPECT_EQ(recovered->appended_observations, 0u);
    const auto first = h.attempts().at(0);
    EXPECT_EQ(first.terminal_kind, EffectTerminalKind::CrashRecovered);
    if (retry_class == ledger::EffectRetryClass::ManualReconcile) {
      EXPECT_EQ(recovered->reconcile_required_attempts, 1u);
      EXPECT_EQ(first.state, EffectAttemptState::ReconcileRequired);
      EXPECT_EQ(h.requests().at(0).status, EffectRequestStatus::ReconcileRequired);
      continue;
    }
    EXPECT_EQ(recovered->retries_scheduled, 1u);
    EXPECT_EQ(first.state, EffectAttemptState::RetryScheduled);
    const auto next_ready = h.attempts().at(1).ready_at_ms;
    auto retried = h.round(facts, driver, next_ready);
    ASSERT_TRUE(retried) << err(retried);
    EXPECT_EQ(retried->succeeded_attempts, 1u);
    EXPECT_EQ(h.observations().size(), 1u);  // one outcome, not two
    EXPECT_EQ(driver.executed, 1);
  }
}

TEST(IntentLifecycle, RetriesFollowThePolicyWithItsDeterministicJitterUntilExhausted) {
  for (auto on_exhausted : {EffectRetryOnExhausted::Failed, EffectRetryOnExhausted::ManualReconcile}) {
    Harness h;
    EffectRetryPolicyConfig policy;
    policy.backoff = EffectRetryBackoff::Exponential;
    policy.initial_delay_ms = 1000;
    policy.jitter = EffectRetryJitter::Full;
    policy.max_attempts = 3;
    policy.on_exhausted = on_exhausted;
    h.options.retry_policies["flaky"] = policy;
    h.bind("intent.log", TesmarEffectCapability::LogDev, std::nullopt, "flaky");
    ScriptedDriver driver;
    for (int i = 0; i < 3; ++i) driver.outcomes.push_back(transient("busy " + std::to_string(i)));
    const std::vector facts = {fact("a", "intent.log", R"({"message":"m"})")};

    std::uint64_t now = kNow;
    for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
      auto r = h.round(facts, driver, now);
      ASSERT_TRUE(r) << err(r);
      EXPECT_EQ(r->attempted_effects, 1u);
      const auto attempts = h.attempts();
      ASSERT_EQ(attempts.size(), attempt == 3 ? 3u : attempt + 1u);
      const auto& failed = attempts.at(attempt - 1);
      EXPECT_EQ(failed.error_message, "busy " + std::to_string(attempt - 1));
      EXPECT_EQ(failed.terminal_kind, EffectTerminalKind::TransientFailure);
      if (attempt < 3) {
        auto want = capabilities::schedule_retry("default", failed.request_id, failed.retry_policy, attempt, kNow, now);
        ASSERT_TRUE(want);
        const auto scheduled = std::get<capabilities::EffectRetryScheduled>(*want);
        EXPECT_EQ(attempts.at(attempt).ready_at_ms, scheduled.ready_at_ms);
        EXPECT_EQ(r->retries_scheduled, 1u);
        // Not due a millisecond early.
        auto early = h.round(facts, driver, scheduled.ready_at_ms - 1);
        ASSERT_TRUE(early);
        EXPECT_EQ(early->attempted_effects, 0u);
        now = scheduled.ready_at_ms;
      } else {
        EXPECT_EQ(failed.retry_exhaustion_reason, capabilities::EffectRetryExhaustionReason::MaxAttempts);
        const bool manual = on_exhausted == EffectRetryOnExhausted::ManualReconcile;
        EXPECT_EQ(failed.state, manual ? EffectAttemptState::ReconcileRequired : EffectAttemptState::Failed);
        EXPECT_EQ(h.requests().at(0).status,
                  manual ? EffectRequestStatus::ReconcileRequired : EffectRequestStatus::Failed);
        EXPECT_EQ(manual ? r->reconcile_required_attempts : r->failed_attempts, 1u);
      }
    }
  }
}

TEST(IntentLifecycle, ARetryThePolicyCannotScheduleEndsTheRound) {
  Harness h;
  ScriptedDriver driver;
  driver.outcomes.push_back(transient("busy"));
  h.options.ready_attempt_limit = 0;
  const std::vector facts = {fact("a", "intent.log", "{}")};
  ASSERT_TRUE(h.round(facts, driver));
  // The largest attempt number has no successor.
  store::testing::exec(h.dir / "observations.sqlite3", "UPDATE effect_attempts SET attempt_no = 4294967295");
  h.options.ready_attempt_limit = 1;
  auto r = h.round(facts, driver);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "retry policy scheduling failed for request '" + h.requests().at(0).request_id +
                                    "' attempt 4294967295: attempt number overflow");
}

TEST(IntentLifecycle, FailuresEndByTheirKindAndRetryClass) {
  struct Case {
    ledger::EffectRetryClass retry_class;
    bool permanent;
    EffectAttemptState want;
  };
  const Case cases[] = {
      {ledger::EffectRetryClass::SafeAutoRetry, true, EffectAttemptState::Failed},
      {ledger::EffectRetryClass::ManualReconcile, true, EffectAttemptState::Failed},
      {ledger::EffectRetryClass::ManualReconcile, false, EffectAttemptState::ReconcileRequired},
  };
  for (const auto& c : cases) {
    Harness h;
    ScriptedDriver driver;
    driver.retry_class = c.retry_class;
    if (c.permanent) {
      EffectPermanentFailure f;
      f.error_message = "refused";
      f.observations.push_back({"effect.failed", "{}", "failed:1", "unix:1", "test"});
      driver.outcomes.push_back(EffectExecutionOutcome(f));
    } else {
      driver.outcomes.push_back(transient("later"));
    }
    auto r = h.round({fact("a", "intent.log", "{}")}, driver);
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(h.attempts().at(0).state, c.want);
    EXPECT_EQ(r->appended_observations, c.permanent ? 1u : 0u);
    EXPECT_EQ(h.attempts().size(), 1u);
  }
}

TEST(IntentLifecycle, TheAttemptLimitBoundsPhaseCOnly) {
  Harness h;
  ScriptedDriver driver;
  h.options.ready_attempt_limit = 0;
  const std::vector facts = {fact("a", "intent.log", "{}"), fact("b", "intent.log", R"({"x":1})")};
  auto none = h.round(facts, driver);
  ASSERT_TRUE(none) << err(none);
  EXPECT_EQ(none->requests_recorded, 2u);
  EXPECT_EQ(none->attempted_effects, 0u);
  h.options.ready_attempt_limit = 1;
  auto one = h.round(facts, driver);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->attempted_effects, 1u);
}

TEST(IntentLifecycle, HttpEffectsRetryOverTheNetworkAndReplayFromTheirCapture) {
  FakeEndpointProcess fake(R"({"routes": [{"path": "/flaky", "responses": [{"close": "before_response"},
      {"status": 200, "body": "fine"}]}]})");
  Harness h;
  h.http_resource(fake.url("/"));
  EffectRetryPolicyConfig policy;
  policy.backoff = EffectRetryBackoff::Fixed;
  policy.initial_delay_ms = 250;
  policy.jitter = EffectRetryJitter::Full;
  policy.max_attempts = 3;
  h.options.retry_policies["quick"] = policy;
  h.bind("intent.fetch", TesmarEffectCapability::HttpFetch, "api", "quick");
  auto driver = h.builtin();
  const std::vector facts = {fact("a", "intent.fetch", R"({"method":"GET","path":"/flaky"})")};

  auto first = h.round(facts, driver);
  ASSERT_TRUE(first) << err(first);
  EXPECT_EQ(first->retries_scheduled, 1u);
  const auto failed = h.attempts().at(0);
  EXPECT_TRUE(failed.error_message->starts_with("http transport failed: ")) << *failed.error_message;
  const auto ready = h.attempts().at(1).ready_at_ms;
  EXPECT_GE(ready, kNow);
  EXPECT_LE(ready, kNow + 250);

  auto second = h.round(facts, driver, ready);
  ASSERT_TRUE(second) << err(second);
  EXPECT_EQ(second->succeeded_attempts, 1u);
  EXPECT_EQ(second->appended_observations, 1u);
  EXPECT_EQ(fake.requests().size(), 2u);
  const auto result = h.observations().at(0);
  EXPECT_EQ(result.observation.kind, "effect.result");
  EXPECT_EQ(result.observation.ref, "effect.result:" + failed.request_digest);

  // Another lineage derives the same request: it replays the capture with the endpoint gone.
  fake.stop();
  auto replayed =
      advance_intent_lifecycle(h.store, "fork", "sha256:eval", facts, h.capabilities, h.resources, driver, h.options);
  ASSERT_TRUE(replayed) << err(replayed);
  EXPECT_EQ(replayed->succeeded_attempts, 1u);
  const auto fork = *h.store.read_lineage("fork");
  ASSERT_EQ(fork.size(), 1u);
  EXPECT_EQ(fork[0].observation.payload, result.observation.payload);
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(IntentLifecycle, BlockedRequestsAreRecordedOnceWithoutAttempts) {
  Harness h;
  h.http_resource("https://api.example.com");
  h.resources.http["api"].tls = std::nullopt;
  h.resources.http["api"].base_url = "http://api.example.com";
  h.bind("intent.fetch", TesmarEffectCapability::HttpFetch, "api");
  auto driver = h.builtin();
  const std::vector facts = {fact("a", "intent.fetch", R"({"method":"GET","path":"/x"})")};
  auto r = h.round(facts, driver);
  ASSERT_TRUE(r) << err(r);
  EXPECT_EQ(r->requests_recorded, 1u);
  EXPECT_EQ(r->requests_blocked, 1u);
  const auto request = h.requests().at(0);
  EXPECT_EQ(request.status, EffectRequestStatus::Blocked);
  EXPECT_EQ(*request.blocking_reason,
            "http.egress.tls_denied: http.fetch to 'http://api.example.com/x' is blocked: resources.http.api.tls "
            "defaults to https_only");
  EXPECT_TRUE(h.attempts().empty());
  auto again = h.round(facts, driver);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, IntentLifecycleRound{});
}

TEST(RequestDigest, HttpDigestsThePreparedRequestAndFallsBackToTheResource) {
  manifest::TesmarResourceConfig resources;
  resources.http["api"].base_url = "https://api.example.com/";
  capabilities::ResolvedIntentCapabilityBinding binding;
  binding.capability = TesmarEffectCapability::HttpFetch;
  binding.resource = "api";
  const auto intent = fact("a", "intent.fetch", R"({"method":"get","path":"x"})");
  const auto normalized = value(R"({"method":"GET","path":"x"})");
  EXPECT_EQ(effect_request_digest(intent, binding, resources, normalized),
            core::digest::sha256_digest(R"(["intent.fetch",{"method":"get","path":"x"},"http.fetch",)"
                                        R"({"client_ref":"api","method":"GET","url":"https://api.example.com/x"}])"));
  resources.http["api"].provider_mode =
      manifest::TesmarModelProviderMode{manifest::TesmarModelProviderKind::Deterministic, "s.rhai"};
  const auto odd = value(R"({"anything":1})");
  EXPECT_EQ(effect_request_digest(intent, binding, resources, odd),
            core::digest::sha256_digest(R"(["intent.fetch",{"method":"get","path":"x"},"http.fetch",)"
                                        R"(["api","deterministic","s.rhai",{"anything":1}]])"));
  binding.capability = TesmarEffectCapability::LogDev;
  binding.resource.reset();
  EXPECT_EQ(
      effect_request_digest(intent, binding, resources, odd),
      core::digest::sha256_digest(R"(["intent.fetch",{"method":"get","path":"x"},"log.dev",null,{"anything":1}])"));
}

}  // namespace
}  // namespace tesmar::shell::effects
