#include "shell/capabilities/retry_schedule.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tesmar::shell::capabilities {
namespace {

ResolvedEffectRetryPolicy policy(std::optional<std::uint32_t> max_attempts,
                                 EffectRetryJitter jitter = EffectRetryJitter::None,
                                 EffectRetryBackoff backoff = EffectRetryBackoff::Exponential) {
  ResolvedEffectRetryPolicy p;
  p.policy_id = "fast";
  p.backoff = backoff;
  p.max_delay_ms = 8000;
  p.jitter = jitter;
  p.max_attempts = max_attempts;
  p.policy_digest = p.compute_digest();
  return p;
}

EffectRetrySchedule scheduled(std::uint64_t ready, std::uint64_t delay) { return EffectRetryScheduled{ready, delay}; }
EffectRetrySchedule exhausted(EffectRetryExhaustionReason r,
                              EffectRetryOnExhausted on = EffectRetryOnExhausted::Failed) {
  return EffectRetryExhausted{r, on};
}

struct Case {
  std::string_view label;
  ResolvedEffectRetryPolicy policy;
  std::uint32_t attempt;
  std::uint64_t first_admitted_at_ms;
  std::uint64_t now_ms;
  EffectRetrySchedule want;
};

TEST(ScheduleRetry, WaitsAndExhaustion) {
  auto elapsed = policy(3);
  elapsed.max_elapsed_ms = 10000;
  auto reconcile = policy(2);
  reconcile.on_exhausted = EffectRetryOnExhausted::ManualReconcile;
  auto uncapped = ResolvedEffectRetryPolicy::compatibility_default();
  const Case cases[] = {
      {"first retry", policy(3), 1, 0, 50000, scheduled(51000, 1000)},
      {"second retry doubles", policy(3), 2, 0, 50000, scheduled(52000, 2000)},
      {"attempt equal to the limit", policy(3), 3, 0, 50000, exhausted(EffectRetryExhaustionReason::MaxAttempts)},
      {"manual reconcile carried", reconcile, 2, 0, 50000,
       exhausted(EffectRetryExhaustionReason::MaxAttempts, EffectRetryOnExhausted::ManualReconcile)},
      {"third", policy(10), 3, 0, 50000, scheduled(54000, 4000)},
      {"reaches the cap", policy(10), 4, 0, 50000, scheduled(58000, 8000)},
      {"capped", policy(10), 5, 0, 50000, scheduled(58000, 8000)},
      {"fixed", policy(10, EffectRetryJitter::None, EffectRetryBackoff::Fixed), 5, 0, 50000, scheduled(51000, 1000)},
      {"attempt zero", policy(10), 0, 0, 50000, scheduled(51000, 1000)},
      {"ready at the deadline", elapsed, 1, 41000, 50000, scheduled(51000, 1000)},
      {"ready after the deadline", elapsed, 1, 41000, 50001, exhausted(EffectRetryExhaustionReason::MaxElapsed)},
      {"factor stops growing", uncapped, 21, 0, 0, scheduled(1048576000, 1048576000)},
      {"factor stays", uncapped, 90, 0, 0, scheduled(1048576000, 1048576000)},
      {"ready time overflow", uncapped, 1, 0, std::numeric_limits<std::uint64_t>::max() - 10,
       exhausted(EffectRetryExhaustionReason::ReadyTimeOverflow)},
  };
  for (const auto& c : cases) {
    auto r = schedule_retry("main", "req-1", c.policy, c.attempt, c.first_admitted_at_ms, c.now_ms);
    ASSERT_TRUE(r) << c.label << ": " << message(r.error());
    EXPECT_EQ(*r, c.want) << c.label;
  }
}

TEST(ScheduleRetry, FullJitterIsDeterministic) {
  const auto p = policy(3, EffectRetryJitter::Full);
  EXPECT_EQ(
      jitter_seed_text("main", "req-1", p.policy_digest, 2),
      R"({"lineage_id":"main","next_attempt_no":2,"policy_digest":"sha256:d7b5a64364d34ad27dfbb93f0d9964843930888e67e588d87a9912b5c6ef663e",)"
      R"("request_id":"req-1","schema":"tesmar.effect_retry_jitter.v1"})");
  EXPECT_EQ(schedule_retry("main", "req-1", p, 1, 0, 50000), EffectRetrySchedule(scheduled(50103, 103)));
  EXPECT_EQ(schedule_retry("main", "req-1", p, 2, 0, 50000), EffectRetrySchedule(scheduled(50751, 751)));
  // Same arguments, same answer; another request draws another wait, never above the cap.
  EXPECT_EQ(schedule_retry("main", "req-1", p, 1, 0, 50000), schedule_retry("main", "req-1", p, 1, 0, 50000));
  int differing = 0;
  for (int i = 0; i < 20; ++i) {
    auto r = schedule_retry("main", "req-" + std::to_string(i + 2), p, 1, 0, 50000);
    ASSERT_TRUE(r);
    const auto& s = std::get<EffectRetryScheduled>(*r);
    EXPECT_LE(s.delay_ms, 1000u);
    if (s.delay_ms != 103) ++differing;
  }
  EXPECT_GT(differing, 15);
}

TEST(ScheduleRetry, OverflowsAreErrors) {
  auto huge = ResolvedEffectRetryPolicy::compatibility_default();
  huge.initial_delay_ms = std::numeric_limits<std::uint64_t>::max() / 2;
  auto jitter_max = ResolvedEffectRetryPolicy::compatibility_default();
  jitter_max.backoff = EffectRetryBackoff::Fixed;
  jitter_max.jitter = EffectRetryJitter::Full;
  jitter_max.initial_delay_ms = std::numeric_limits<std::uint64_t>::max();
  auto deadline = ResolvedEffectRetryPolicy::compatibility_default();
  deadline.max_elapsed_ms = 10;
  struct Failure {
    ResolvedEffectRetryPolicy policy;
    std::uint32_t attempt;
    std::uint64_t first;
    std::string_view want;
  };
  const Failure cases[] = {
      {ResolvedEffectRetryPolicy::compatibility_default(), std::numeric_limits<std::uint32_t>::max(), 0,
       "retry policy scheduling failed for request 'req-1' attempt 4294967295: attempt number overflow"},
      {huge, 3, 0, "retry policy scheduling failed for request 'req-1' attempt 3: exponential delay overflows u64"},
      {jitter_max, 1, 0,
       "retry policy scheduling failed for request 'req-1' attempt 1: capped jitter delay overflows u64"},
      {deadline, 1, std::numeric_limits<std::uint64_t>::max() - 5,
       "retry policy scheduling failed for request 'req-1' attempt 1: first admission time plus max_elapsed_ms "
       "overflows u64"},
  };
  for (const auto& c : cases) {
    auto r = schedule_retry("main", "req-1", c.policy, c.attempt, c.first, 0);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(message(r.error()), c.want);
  }
}

TEST(RetryDecision, TextsReadBackExactly) {
  for (int i = 0; i < 8; ++i) {
    const auto d = static_cast<EffectRetryDecision>(i);
    EXPECT_EQ(parse_retry_decision(text(d)), d);
  }
  EXPECT_EQ(text(EffectRetryDecision::ExhaustedManualReconcile), "exhausted_manual_reconcile");
  EXPECT_EQ(parse_retry_decision("succeeded"), EffectRetryDecision::Succeeded);
  for (std::string_view bad : {"Succeeded", " succeeded", ""}) EXPECT_FALSE(parse_retry_decision(bad)) << bad;

  EXPECT_EQ(text(EffectRetryExhaustionReason::MaxElapsed), "max_elapsed");
  EXPECT_EQ(ledger_text(EffectRetryExhaustionReason::MaxElapsed), "max_elapsed_ms");
  EXPECT_EQ(parse_exhaustion_reason_ledger_text("max_elapsed_ms"), EffectRetryExhaustionReason::MaxElapsed);
  EXPECT_EQ(parse_exhaustion_reason("ready_time_overflow"), EffectRetryExhaustionReason::ReadyTimeOverflow);
  EXPECT_FALSE(parse_exhaustion_reason("max_elapsed_ms"));
}

}  // namespace
}  // namespace tesmar::shell::capabilities
