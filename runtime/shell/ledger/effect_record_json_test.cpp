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

}  // namespace
}  // namespace tesmar::shell::ledger
