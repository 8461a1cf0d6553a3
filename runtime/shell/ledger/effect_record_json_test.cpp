#include "shell/ledger/effect_record_json.hpp"

#include <gtest/gtest.h>

namespace tesmar::shell::ledger {
namespace {

TEST(EffectRecordJson, UnstartedAttemptWritesNullTimesAndLeavesOutAbsentMembers) {
  EffectAttemptRecord a;
  a.request_id = "sha256:r";
  a.attempt_no = 1;
  a.admitted_at = "unix:1";
  a.ready_at_ms = 5;
  a.request_digest = "sha256:d";
  a.retry_policy_id = "p";
  a.retry_policy_digest = "sha256:p";
  a.normalized_request = core::canonical::CanonicalValue("x");
  const std::string json = to_json(a);
  const std::string policy = [&] {
    core::json::Writer w;
    a.retry_policy.write_json(w);
    return w.take_text();
  }();
  EXPECT_EQ(json, R"({"request_id":"sha256:r","attempt_no":1,"state":"admitted","admitted_at":"unix:1",)"
                  R"("started_at":null,"terminal_at":null,"ready_at_ms":5,"request_digest":"sha256:d",)"
                  R"("retry_class":"safe_auto_retry","retry_policy_id":"p","retry_policy_digest":"sha256:p",)"
                  R"("retry_policy":)" +
                      policy +
                      R"(,"first_attempt_admitted_at_ms":0,"normalized_request":"x","appended_observation_ids":[]})");

  a.state = EffectAttemptState::Succeeded;
  a.started_at = "unix:2";
  a.terminal_at = "unix:3";
  a.terminal_kind = EffectTerminalKind::Succeeded;
  a.receipt = core::canonical::CanonicalValue(true);
  a.appended_observation_ids = {7, 8};
  a.reconcile_observation_id = 9;
  const std::string done = to_json(a);
  EXPECT_NE(done.find(R"("started_at":"unix:2","terminal_at":"unix:3")"), std::string::npos) << done;
  EXPECT_NE(done.find(R"("terminal_kind":"succeeded","receipt":true,"appended_observation_ids":[7,8],)"
                      R"("reconcile_observation_id":9})"),
            std::string::npos)
      << done;
}

TEST(EffectRecordJson, BlockedRequestCarriesItsReason) {
  EffectRequestRecord r;
  r.request_id = "sha256:r";
  r.status = EffectRequestStatus::Blocked;
  r.blocking_reason = "http.egress.tls_denied: no";
  const std::string json = to_json(r);
  EXPECT_TRUE(json.starts_with(R"({"request_id":"sha256:r","lineage_id":"","evaluator_digest":"",)"
                               R"("observation_head":0,)"))
      << json;
  EXPECT_TRUE(json.ends_with(R"("status":"blocked","admitted_at":"","updated_at":"",)"
                             R"("blocking_reason":"http.egress.tls_denied: no"})"))
      << json;
  EXPECT_EQ(json.find("retry_decision"), std::string::npos);
}

EffectAttemptWithRequest full_pair() {
  EffectAttemptWithRequest p;
  auto& r = p.request;
  r.request_id = "sha256:r";
  r.lineage_id = "main";
  r.evaluator_digest = "sha256:e";
  r.observation_head = 12;
  r.intent_fact_id = "f1";
  r.intent_relation = "intent.fetch";
  r.admission_identity = "sha256:a";
  r.payload_digest = "sha256:p";
  r.intent_value = core::canonical::CanonicalValue(
      core::canonical::CanonicalValue::Object{{"url", core::canonical::CanonicalValue("https://x")}});
  r.binding.capability = TesmarEffectCapability::HttpFetch;
  r.binding.resource = "web";
  r.retry_policy_id = r.retry_policy.policy_id;
  r.retry_policy_digest = r.retry_policy.policy_digest;
  r.first_attempt_admitted_at_ms = 100;
  r.retry_decision = EffectRetryDecision::ExhaustedFailed;
  r.retry_exhaustion_reason = EffectRetryExhaustionReason::MaxElapsed;
  r.status = EffectRequestStatus::Failed;
  r.admitted_at = "unix:100";
  r.updated_at = "unix:200";
  auto& a = p.attempt;
  a.request_id = r.request_id;
  a.attempt_no = 3;
  a.state = EffectAttemptState::RetryScheduled;
  a.admitted_at = "unix:150";
  a.started_at = "unix:160";
  a.terminal_at = "unix:170";
  a.ready_at_ms = 150;
  a.request_digest = "sha256:d";
  a.retry_class = EffectRetryClass::ManualReconcile;
  a.retry_policy_id = r.retry_policy_id;
  a.retry_policy_digest = r.retry_policy_digest;
  a.first_attempt_admitted_at_ms = 100;
  a.retry_decision = EffectRetryDecision::AutomaticRetryScheduled;
  a.next_retry_ready_at_ms = 400;
  a.retry_scheduled_at = "unix:170";
  a.idempotency_key = "k";
  a.normalized_request = core::canonical::CanonicalValue(core::canonical::CanonicalValue::Array{});
  a.terminal_kind = EffectTerminalKind::CrashRecovered;
  a.receipt = core::canonical::CanonicalValue(std::string("r"));
  a.error_message = "boom";
  a.appended_observation_ids = {4, 5};
  a.reconcile_resolution = EffectReconcileResolution::Retry;
  a.reconciled_at = "unix:180";
  a.reconcile_observation_id = 6;
  return p;
}

TEST(EffectRecordJson, RecordsReadBackFromTheirJson) {
  const auto pair = full_pair();
  auto back = effect_attempt_with_request_from_json(to_json(pair));
  ASSERT_TRUE(back) << core::json::message(back.error());
  EXPECT_EQ(*back, pair);

  EffectAttemptRecord bare;
  bare.request_id = "r";
  bare.attempt_no = 4294967295u;
  bare.normalized_request = core::canonical::CanonicalValue(nullptr);
  auto read = effect_attempt_from_json(to_json(bare));
  ASSERT_TRUE(read) << core::json::message(read.error());
  EXPECT_EQ(*read, bare);
}

TEST(EffectRecordJson, ReadersIgnoreUnknownKeysAndAcceptTheObjectFormOfAState) {
  auto text = to_json(full_pair().request);
  text.insert(1, R"("extra":[1,2],)");
  const auto at = text.find(R"("status":"failed")");
  text.replace(at, 17, R"("status":{"failed":null})");
  auto back = effect_request_from_json(text);
  ASSERT_TRUE(back) << core::json::message(back.error());
  EXPECT_EQ(*back, full_pair().request);
}

TEST(EffectRecordJson, ReadersRefuseMalformedRecordsWhole) {
  const std::string request = to_json(full_pair().request);
  const std::string attempt = to_json(full_pair().attempt);
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    bool attempt;
    std::string want;
  };
  const Case cases[] = {
      {replaced(request, R"("lineage_id":"main",)", ""), false, "missing field `lineage_id`"},
      {replaced(request, R"("request_id":"sha256:r",)", R"("request_id":"a","request_id":"b",)"), false,
       "duplicate field `request_id`"},
      {replaced(request, R"("status":"failed")", R"("status":"Blocked")"), false,
       "unknown variant `Blocked`, expected one of `admitted`, `started`, `succeeded`, `failed`, "
       "`reconcile_required`, `blocked`"},
      {replaced(request, R"("observation_head":12)", R"("observation_head":-1)"), false, "invalid value"},
      {replaced(attempt, R"("attempt_no":3)", R"("attempt_no":4294967296)"), true, "expected u32"},
      {replaced(attempt, R"("state":"retry_scheduled")", R"("state":7)"), true, "invalid type"},
      {replaced(attempt, R"("appended_observation_ids":[4,5],)", ""), true, "missing field `appended_observation_ids`"},
  };
  for (const auto& c : cases) {
    std::string got = "<read>";
    if (c.attempt) {
      if (auto a = effect_attempt_from_json(c.text); !a) got = core::json::message(a.error());
    } else if (auto r = effect_request_from_json(c.text); !r) {
      got = core::json::message(r.error());
    }
    EXPECT_NE(got.find(c.want), std::string::npos) << c.want << " / " << got;
  }
}

TEST(EffectRecordJson, AttemptIdentifiersRoundTrip) {
  EXPECT_EQ(effect_attempt_id("sha256:r", 3), "sha256:r#3");
  EXPECT_EQ(parse_effect_attempt_id("sha256:r#3"), std::make_pair(std::string("sha256:r"), 3u));
}

}  // namespace
}  // namespace tesmar::shell::ledger
