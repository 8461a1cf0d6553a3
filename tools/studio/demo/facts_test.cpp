#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "studio/demo/demo_data.hpp"
#include "studio/model/comparison.hpp"

namespace tesmar::studio::model {
namespace {

TEST(DemoFacts, ThreeFactsWithTheirProvenance) {
  const auto facts = sample_facts();
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].id, "fact-001");
  EXPECT_EQ(facts[2].id, "fact-003");
  EXPECT_EQ(facts[0].fields.size(), 2u);
  EXPECT_EQ(facts[2].fields.size(), 1u);
  EXPECT_EQ(facts[0].provenance.satisfied_antecedents[0].bindings.size(), 2u);
  EXPECT_EQ(facts[0].provenance.satisfied_antecedents[1].bindings.size(), 1u);
  EXPECT_EQ(facts[0].provenance.absent_negations.size(), 2u);
  EXPECT_EQ(facts[1].provenance.aggregate_witnesses.size(), 1u);
  EXPECT_TRUE(facts[2].provenance.effect_receipts.empty());
  EXPECT_TRUE(facts[2].provenance.absent_negations.empty());
  EXPECT_EQ(facts[0].provenance.effect_receipts[0].status, EffectStatus::Completed);
  EXPECT_EQ(facts[1].provenance.effect_receipts[0].status, EffectStatus::Pending);
  for (const auto& f : facts) {
    EXPECT_TRUE(f.provenance.derivation_rule);
    EXPECT_TRUE(f.provenance.stratum);
  }
  EXPECT_EQ(facts[0].provenance.satisfied_antecedents[0].signature, "booking_request(\"P-42\", \"2026-04-03T10:00\")");
  // Every supporting observation names a demonstration observation by its own time and summary.
  const auto obs = sample_observations();
  for (const auto& f : facts) {
    for (const auto& r : f.provenance.supporting_observations) {
      const auto o =
          std::find_if(obs.begin(), obs.end(), [&](const Observation& x) { return x.id == r.observation_id; });
      ASSERT_NE(o, obs.end()) << r.observation_id;
      EXPECT_EQ(o->timestamp, r.timestamp);
      EXPECT_EQ(o->summary, r.summary);
    }
  }
  EXPECT_EQ(sample_facts(), facts);
}

TEST(DemoSnapshots, CandidateDropsTheReminderAndCancels) {
  const auto [a, b] = sample_snapshots();
  EXPECT_EQ(a.facts, sample_facts());
  ASSERT_EQ(b.facts.size(), 3u);
  EXPECT_EQ(b.facts[0], a.facts[0]);
  EXPECT_EQ(b.facts[1], a.facts[2]);
  const auto& f4 = b.facts[2];
  EXPECT_EQ(f4.id, "fact-004");
  EXPECT_EQ(f4.provenance.satisfied_antecedents[0].signature, "scheduling_conflict(\"P-42\")");
  EXPECT_EQ(f4.provenance.effect_receipts[0].status, EffectStatus::Failed);
  EXPECT_TRUE(f4.provenance.absent_negations.empty());
  EXPECT_EQ(f4.provenance.supporting_observations[0].summary, "Scheduling conflict detected");
  EXPECT_EQ(b.label, "Evaluator B (candidate)");
  EXPECT_EQ(b.prompt_bundle_digest, "prompt-k4m7n3");

  const auto boot = ComparisonResult::from_snapshots_with_direction(a, b, false);
  ASSERT_EQ(boot.only_a.size(), 1u);
  EXPECT_EQ(boot.only_a[0].id, "fact-002");
  ASSERT_EQ(boot.only_b.size(), 1u);
  EXPECT_EQ(boot.only_b[0].id, "fact-004");
  EXPECT_EQ(boot.common.size(), 2u);
  ASSERT_EQ(boot.delta.facts_added.size(), 1u);
  EXPECT_EQ(boot.delta.facts_added[0].relation, "appointment.cancelled");
  ASSERT_EQ(boot.delta.facts_removed.size(), 1u);
  EXPECT_EQ(boot.delta.facts_removed[0].relation, "appointment.reminder_scheduled");
}

TEST(DemoFacts, HistoryAsOfAndContradictions) {
  const auto history = sample_fact_history();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[3].fact_id, "fact-001");
  EXPECT_EQ(history[3].action, FactAction::Retracted);
  EXPECT_EQ(history[3].rule_id, "cancel_on_conflict/1");
  EXPECT_EQ(history[3].fields, history[0].fields);
  for (const auto& h : history) EXPECT_EQ(h.fields[0], "patient_id=P-42");
  const auto as_of = sample_as_of_snapshots();
  ASSERT_EQ(as_of.size(), 5u);
  EXPECT_TRUE(as_of[0].fact_ids.empty());
  EXPECT_EQ(as_of[3].observation_id, "obs-105");
  EXPECT_EQ(as_of[4].fact_ids, (std::vector<std::string>{"fact-002", "fact-003"}));
  const auto contradictions = sample_contradictions();
  ASSERT_EQ(contradictions.size(), 2u);
  EXPECT_EQ(contradictions[0].fact_b, "fact-004");
  for (const auto& c : contradictions) {
    EXPECT_FALSE(c.resolved);
    EXPECT_FALSE(c.resolution);
  }
}

TEST(DemoHome, SummaryAndAnalyses) {
  const auto home = sample_home_info();
  EXPECT_EQ(home.evaluator_digest, "a4c2e8f1\u2026");
  EXPECT_EQ(home.observation_head, "#4 \u00b7 2026-04-02T09:03:00Z");
  EXPECT_EQ(home.invariants.size(), 3u);
  for (const auto& i : home.invariants) EXPECT_TRUE(i.passed);
  EXPECT_TRUE(home.fixtures[0].passed);
  EXPECT_FALSE(home.fixtures[1].passed);
  EXPECT_EQ(home.recent_activity.size(), 6u);
  EXPECT_EQ(chip_text(home.recent_activity[2].kind), "obs");
  EXPECT_TRUE(home.notices.empty());
  EXPECT_TRUE(home.live);
  EXPECT_EQ(home.model_theory, sample_model_theory_summary());
  EXPECT_EQ(home.composition, sample_composition_analysis());

  const auto theory = sample_model_theory_summary();
  EXPECT_EQ(theory.rule_shape_labels_for_relation("appointment.reminder_scheduled"),
            (std::vector<std::string>{"guarded", "acyclic", "star_join_friendly"}));
  EXPECT_EQ(theory.rule_shape_labels_for_relation("booking_request"),
            (std::vector<std::string>{"guarded", "frontier_guarded", "acyclic", "star_join_friendly"}));
  EXPECT_EQ(theory.rule_shape_labels_for_relation("appointment.cancelled"),
            (std::vector<std::string>{"unconstrained"}));
  EXPECT_TRUE(theory.rule_shape_labels_for_relation("slot_listed").empty());
  std::uint64_t monotonic = 0;
  for (const auto& s : theory.rule_shapes) monotonic += s.monotonicity == "monotonic";
  EXPECT_EQ(monotonic, theory.monotonic_rules);
  EXPECT_EQ(theory.rule_shapes.size() - monotonic, theory.non_monotonic_rules);
}

TEST(DemoHome, CompositionLeavesItsEmptyCoverageSectionsOutOfItsJson) {
  const auto artifact = sample_composition_analysis();
  EXPECT_EQ(artifact.report_digest, "sha256:composition-sample-digest");
  EXPECT_TRUE(cli::analysis::summary_matches_sections(artifact));
  const auto json = cli::analysis::artifact_to_json_value(artifact);
  EXPECT_FALSE(json.find("policy_lifecycle_coverage"));
  EXPECT_FALSE(json.find("human_review_coverage"));
  EXPECT_FALSE(json.find("evidence_obligation_coverage"));
  auto back = cli::analysis::artifact_from_json(cli::analysis::artifact_to_json(artifact));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, artifact);
}

}  // namespace
}  // namespace tesmar::studio::model
