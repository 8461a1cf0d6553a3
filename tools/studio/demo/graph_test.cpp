#include <gtest/gtest.h>

#include <map>
#include <set>

#include "studio/demo/demo_data.hpp"
#include "studio/model/comparison.hpp"

namespace tesmar::studio::model {
namespace {

TEST(DemoGraph, NodesEdgesStrataAgree) {
  const auto bundle = sample_graph_bundle();
  EXPECT_EQ(bundle, sample_graph_bundle());
  const auto& g = bundle.rule_graph;
  ASSERT_EQ(g.nodes.size(), 15u);
  ASSERT_EQ(g.edges.size(), 28u);
  ASSERT_EQ(g.strata.size(), 4u);
  std::map<std::string, std::uint32_t> stratum_of;
  for (const auto& n : g.nodes) stratum_of[n.relation] = n.stratum;
  for (const auto& e : g.edges) {
    EXPECT_TRUE(stratum_of.contains(e.from)) << e.from;
    EXPECT_TRUE(stratum_of.contains(e.to)) << e.to;
  }
  std::multiset<std::string> members;
  for (const auto& s : g.strata)
    for (const auto& r : s.relations) {
      members.insert(r);
      EXPECT_EQ(stratum_of.at(r), s.index) << r;
    }
  EXPECT_EQ(members.size(), 15u);
  for (const auto& [r, s] : stratum_of) EXPECT_EQ(members.count(r), 1u) << r;
  for (const auto& c : bundle.invariant_coverage)
    for (const auto& r : c.relations) EXPECT_TRUE(stratum_of.contains(r));

  EXPECT_FALSE(g.nodes[0].namespace_name);
  EXPECT_FALSE(g.nodes[0].rule_shape);
  int known = 0;
  for (std::size_t i = 1; i < g.nodes.size(); ++i) EXPECT_TRUE(g.nodes[i].rule_shape) << g.nodes[i].relation;
  for (const auto& n : g.nodes) known += n.monotonicity.has_value();
  EXPECT_EQ(known, 4);
  EXPECT_EQ(g.nodes[10].non_monotonicity_reasons, (std::vector<std::string>{"negated relation: slot_available"}));
}

TEST(DemoGraph, NodeConstructors) {
  const auto plain = sample_graph_node("r", GraphNodeKind::Derived, 2, RuleShapeBadge::Star, std::nullopt);
  EXPECT_FALSE(plain.namespace_name);
  EXPECT_FALSE(plain.monotonicity);
  EXPECT_EQ(sample_graph_node_with_monotonicity("r", GraphNodeKind::Derived, 2, RuleShapeBadge::Star, std::nullopt, {},
                                                std::nullopt),
            plain);
}

TEST(DemoReplay, RunsPartAtStepFourAndDiff) {
  const auto [a, b] = sample_replay_runs();
  EXPECT_EQ(sample_replay_runs(), std::make_pair(a, b));
  ASSERT_EQ(a.steps.size(), 6u);
  ASSERT_EQ(b.steps.size(), 6u);
  for (std::size_t i : {0u, 1u, 2u, 5u}) EXPECT_EQ(a.steps[i], b.steps[i]) << i;
  EXPECT_NE(a.steps[3], b.steps[3]);
  EXPECT_NE(a.steps[4], b.steps[4]);
  EXPECT_EQ(a.steps[0].observation, "fixtures/happy-path.jsonl#1");
  EXPECT_EQ(b.steps[4].facts_removed[0].relation, "appointment.reminder_scheduled");
  EXPECT_EQ(a.facts[1].provenance.rule_ids, (std::vector<std::string>{"schedule_reminder/1"}));
  const auto diff = build_worldview_diff(a, b);
  ASSERT_EQ(diff.size(), 4u);
  EXPECT_EQ(diff[0].relation, "appointment.confirmed");
  EXPECT_EQ(diff[0].status, WorldviewDiffStatus::Common);
  EXPECT_EQ(diff[1].status, WorldviewDiffStatus::OnlyA);
  EXPECT_EQ(diff[2].relation, "patient.intake_complete");
  EXPECT_EQ(diff[3].relation, "appointment.cancelled");
  EXPECT_EQ(diff[3].status, WorldviewDiffStatus::OnlyB);

  const auto fixtures = sample_replay_fixtures();
  ASSERT_EQ(fixtures.size(), 4u);
  EXPECT_EQ(fixtures[3].status, FixtureMembershipStatus::Fail);
  EXPECT_EQ(fixtures[3].matched_fact_count, fixtures[3].expected_fact_count);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(fixtures[i].invariant_violation_count, 0u);
}

}  // namespace
}  // namespace tesmar::studio::model
