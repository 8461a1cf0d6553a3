#include "studio/model/previews.hpp"

#include <gtest/gtest.h>

#include "studio/model/export_preview.hpp"

namespace tesmar::studio::model {
namespace {

TEST(ResolutionPreview, RetractsTheChosenFact) {
  const Contradiction c{"no_double_booking", "fact-001", "fact-004", "d", std::nullopt, false};
  const auto p = build_resolution_preview(c, false);
  EXPECT_EQ(p.observation_kind, "contradiction_resolution");
  EXPECT_EQ(p.summary, "Retract fact-001 to resolve invariant violation 'no_double_booking'; keeping fact-004");
  EXPECT_EQ(p.reason, "fact-001 invalidated by presence of fact-004");
  EXPECT_EQ(p.payload_json, R"({
  "invariant": "no_double_booking",
  "keep": "fact-004",
  "kind": "manual_resolution",
  "reason": "fact-001 invalidated by presence of fact-004",
  "retract": "fact-001"
})");
  const auto q = build_resolution_preview(c, true);
  EXPECT_EQ(q.summary, "Retract fact-004 to resolve invariant violation 'no_double_booking'; keeping fact-001");
  EXPECT_EQ(q.retract, "fact-004");
  EXPECT_EQ(q.keep, "fact-001");
  EXPECT_EQ(*q.payload.find("retract"), core::json::Value("fact-004"));

  const Contradiction quoted{"say \"hi\"", "a", "b", "", std::nullopt, false};
  EXPECT_NE(build_resolution_preview(quoted, false).payload_json.find(R"("say \"hi\"")"), std::string::npos);
}

TEST(ReconcilePreview, WritesSevenLines) {
  ReconcileEntry e;
  e.effect_id = "eff-205";
  e.intent_id = "int-004";
  const auto retry = build_reconcile_preview(e, ReconcileAction::Retry);
  EXPECT_EQ(retry.resolution, "retry");
  EXPECT_EQ(retry.reason, "Operator re-queued idempotent effect eff-205 for retry");
  EXPECT_EQ(retry.payload_json, R"({
  "kind": "reconcile_resolution",
  "effect_id": "eff-205",
  "intent_id": "int-004",
  "resolution": "retry",
  "reason": "Operator re-queued idempotent effect eff-205 for retry"
})");
  EXPECT_EQ(build_reconcile_preview(e, ReconcileAction::MarkSucceeded).reason,
            "Operator manually confirmed eff-205 completed successfully");
  EXPECT_EQ(build_reconcile_preview(e, ReconcileAction::MarkFailed).reason,
            "Operator confirmed eff-205 failed; effect abandoned");
  EXPECT_EQ(build_reconcile_preview(e, ReconcileAction::MarkFailed).resolution, "mark_failed");
}

TEST(ExportPreview, NoticesCountFilesAndBytes) {
  using namespace exports;
  const auto verification = build_export_preview(ExportKind::VerificationBundle).success_notice();
  EXPECT_EQ(verification.file_count, 4u);
  EXPECT_EQ(verification.total_bytes, 4352u);
  EXPECT_EQ(verification.digest, "3a4b5c6d\u2026");
  EXPECT_FALSE(verification.observation_range);
  const auto package = build_export_preview(ExportKind::EvaluationPackage).success_notice();
  EXPECT_EQ(package.file_count, 5u);
  EXPECT_EQ(package.total_bytes, 10752u);
  EXPECT_EQ(build_export_preview(ExportKind::Observations).success_notice().observation_range,
            "#1 \u2026 #4 (4 observations)");
  const auto counter = build_export_preview(ExportKind::CounterexampleFixture);
  EXPECT_EQ(counter.success_notice().observation_range, "#2 \u2026 #3 (minimal failing sequence)");
  EXPECT_EQ(counter.mismatched_facts[0], "slot_status(\"42\", \"available\") \u2014 expected but not derived");
  EXPECT_EQ(counter.evaluator, "a4c2e8f1\u2026");
  EXPECT_EQ(build_export_preview(ExportKind::GraphBundle).lineage, "lin-ab-001");

  ExportPreview none = counter;
  none.files.clear();
  EXPECT_EQ(none.success_notice().digest, "a4c2e8f1\u2026");
  const auto entry = confirmed_export_entry(verification);
  EXPECT_EQ(entry.timestamp, "2026-04-03T10:00:00Z");
  EXPECT_EQ(entry.output_path, "generated/verification/verify-a4c2e8f1.tar.gz");
  EXPECT_EQ(label_text(entry.status), "SUCCESS");
}

}  // namespace
}  // namespace tesmar::studio::model
