#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "studio/demo/demo_data.hpp"

namespace tesmar::studio::model {
namespace {

template <class R>
std::string json_of(const R& record) {
  core::json::Writer w;
  record.write_json(w);
  return w.take_text();
}

TEST(DemoExecution, RunsAuditLifecyclesAndQueue) {
  const auto runs = sample_agent_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[1].finished_at);
  EXPECT_EQ(runs[1].status, AgentRunStatus::Running);
  EXPECT_EQ(runs[2].invariant_violation_count, 1u);
  EXPECT_EQ(runs[2].lineage_id, "lin-e5f6g7h8");

  const auto audit = sample_effect_audit();
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[2].effect_id, "eff-204");
  EXPECT_EQ(audit[2].next_retry_ready_at, audit[2].started_at);
  EXPECT_FALSE(audit[1].completed_at);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(audit[i].error_message);
    EXPECT_FALSE(audit[i].stack_trace);
    EXPECT_FALSE(audit[i].retry_exhaustion_reason);
  }
  const auto& failed = audit[3];
  EXPECT_EQ(failed.error_message, "503 Service Unavailable \u2014 provider endpoint down");
  EXPECT_EQ(failed.response_body, R"({
  "error": {
    "code": "provider_unavailable",
    "message": "confirmation service unavailable during maintenance"
  }
})");
  EXPECT_EQ(failed.request_payload, R"({
  "method": "POST",
  "url": "https://api.clinic.example/confirmations",
  "body": {
    "request_id": "req-42",
    "patient_email": "patient42@example.com"
  }
})");
  EXPECT_EQ(failed.stack_trace->back(), 'e');
  EXPECT_EQ(std::count(failed.stack_trace->begin(), failed.stack_trace->end(), '\n'), 3);

  const auto intents = sample_intent_lifecycles();
  EXPECT_EQ(intents[0].phase, IntentPhase::Observed);
  EXPECT_EQ(intents[0].resulting_observation, "obs-102");
  EXPECT_EQ(intents[2].phase, IntentPhase::Admitted);
  EXPECT_FALSE(intents[2].effect_id);
  EXPECT_FALSE(intents[2].executed_at);
  EXPECT_EQ(intents[3].phase, IntentPhase::Failed);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(intents[i].resulting_observation);

  const auto queue = sample_reconcile_queue();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(std::count_if(queue.begin(), queue.end(), [](const ReconcileEntry& e) { return !e.resolved; }), 2);
  EXPECT_EQ(queue[1].attempts.size(), 2u);
  EXPECT_EQ(queue[1].resolution_observation_id, "obs-110");
  EXPECT_EQ(queue[2].retry_exhaustion_reason, "max_elapsed_ms");
  EXPECT_EQ(queue[0].attempts[0].outcome, "Partial execution \u2014 HTTP 502 after body sent");
}

TEST(DemoPlanes, AgreeOnHeadsAndKeepTheEngineJson) {
  const auto facts = sample_fact_plane();
  const auto intents = sample_intent_plane();
  const auto reports = sample_attempt_reports();
  ASSERT_EQ(facts.size(), 3u);
  ASSERT_EQ(intents.size(), 3u);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(json_of(facts[0]),
            R"({"lineage_id":"lin-ab-001","evaluator_digest":"sha256:a4c2e8f1...d2e3f4","committed_head":103,)"
            R"("fact_delta_id":"fact-delta-103-1","change":"add","subject_kind":"fact","subject_id":"fact-001",)"
            R"("relation":"booking_confirmed","value":["req-42","slot-42"],"rule_ids":["confirm_when_available/2"],)"
            R"("observation_refs":["fixture#1"],"recorded_at":"2026-04-02T09:01:00Z"})");
  EXPECT_EQ(facts[2].change, shell::ledger::AuditPlaneChange::Remove);
  EXPECT_EQ(json_of(intents[1]).find("receipt_observation_ids"), std::string::npos);
  EXPECT_NE(json_of(intents[0]).find(R"("latest_attempt_id":"req-effect-001#1")"), std::string::npos);
  EXPECT_EQ(intents[1].terminal_kind, shell::ledger::EffectTerminalKind::PermanentFailure);
  EXPECT_EQ(intents[2].transition, shell::ledger::IntentPlaneTransition::Exit);

  EXPECT_EQ(reports[0].revision_digest, "sha256:rev-103");
  EXPECT_FALSE(reports[1].revision_digest);
  EXPECT_EQ(reports[1].prior_committed_head, 105u);
  EXPECT_EQ(reports[1].context.contradiction_ids, (std::vector<std::string>{"ctr-001"}));
  for (const auto& r : reports) {
    EXPECT_EQ(r.diagnostics.size(), 1u);
    const auto text = json_of(r);
    EXPECT_EQ(text.find("invariant_verdicts"), std::string::npos);
    EXPECT_EQ(text.find("\"contradictions\""), std::string::npos);
    EXPECT_EQ(text.find("invariant_violations"), std::string::npos);
    auto back = shell::ledger::AttemptReportRecord::from_json_value(core::json::parse(text).value());
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, r);
  }
}

}  // namespace
}  // namespace tesmar::studio::model
