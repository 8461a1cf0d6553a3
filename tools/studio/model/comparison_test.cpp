#include "studio/model/comparison.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::model {
namespace {

using Canonical = core::canonical::CanonicalValue;

DerivedFact fact(std::string id, std::string relation, std::vector<std::string> fields, std::string rule = "r/1") {
  DerivedFact f;
  f.id = std::move(id);
  f.relation = std::move(relation);
  f.fields = std::move(fields);
  if (!rule.empty()) f.provenance.rule_ids = {std::move(rule)};
  return f;
}

EvaluatorSnapshot snapshot(std::vector<DerivedFact> facts) {
  return EvaluatorSnapshot{"e", std::nullopt, "l", std::move(facts)};
}

std::vector<std::string> keys(const std::vector<shell::evaluator::MaterializedFact>& facts) {
  std::vector<std::string> out;
  for (const auto& f : facts) out.push_back(f.fact_id);
  return out;
}

TEST(SnapshotComparison, IdenticalSnapshotsHaveOnlyCommonFacts) {
  const auto a = snapshot({fact("f1", "x", {"a=1"}), fact("f2", "y", {})});
  const auto r = ComparisonResult::from_snapshots_with_direction(a, a, true);
  EXPECT_TRUE(r.only_a.empty());
  EXPECT_TRUE(r.only_b.empty());
  EXPECT_EQ(r.common, a.facts);
  EXPECT_TRUE(r.delta.empty());
  EXPECT_TRUE(r.direction);
}

TEST(SnapshotComparison, DirectionChoosesTheNewerSide) {
  const auto a = snapshot({fact("f2", "z", {"k=v"}), fact("f1", "a", {"k=v"})});
  const auto empty = snapshot({});
  const auto forward = ComparisonResult::from_snapshots_with_direction(a, empty, true);
  EXPECT_EQ(forward.only_a.size(), 2u);
  EXPECT_EQ(keys(forward.delta.facts_added), (std::vector<std::string>{"a|k=v", "z|k=v"}));
  EXPECT_TRUE(forward.delta.facts_removed.empty());
  const auto backward = ComparisonResult::from_snapshots_with_direction(a, empty, false);
  EXPECT_TRUE(backward.delta.facts_added.empty());
  EXPECT_EQ(keys(backward.delta.facts_removed), (std::vector<std::string>{"a|k=v", "z|k=v"}));
}

TEST(SnapshotComparison, SameContentUnderAnotherIdIsInNeitherDeltaList) {
  const auto r = ComparisonResult::from_snapshots_with_direction(snapshot({fact("f1", "x", {"a=1"})}),
                                                                 snapshot({fact("f9", "x", {"a=1"})}), true);
  EXPECT_EQ(r.only_a.size(), 1u);
  EXPECT_EQ(r.only_b.size(), 1u);
  EXPECT_TRUE(r.delta.facts_added.empty());
  EXPECT_TRUE(r.delta.facts_removed.empty());
}

TEST(MaterializedSnapshotFact, BuildsKeyAndValue) {
  const auto pairs = materialized_snapshot_fact(fact("f", "rel", {" a = 1 ", "b=2", "a=3"}));
  EXPECT_EQ(pairs.fact_id,
            "rel| a = 1 \x1f"
            "b=2\x1f"
            "a=3");
  EXPECT_EQ(pairs.relation, "rel");
  EXPECT_EQ(pairs.value, Canonical(Canonical::Object{{"a", Canonical("3")}, {"b", Canonical("2")}}));

  const auto mixed = materialized_snapshot_fact(fact("f", "rel", {"x", "y=2"}));
  EXPECT_EQ(mixed.value, Canonical(Canonical::Array{Canonical("x"), Canonical("y=2")}));

  const auto nested = materialized_snapshot_fact(fact("f", "rel", {"k=v=w"}));
  EXPECT_EQ(nested.value, Canonical(Canonical::Object{{"k", Canonical("v=w")}}));

  const auto bare = materialized_snapshot_fact(fact("f", "rel", {}));
  EXPECT_EQ(bare.fact_id, "rel|");
  EXPECT_EQ(bare.value, Canonical(Canonical::Object{}));
}

TEST(WorldviewDiff, ListsAThenBsOwn) {
  ReplayRun a, b;
  a.facts = {fact("f1", "x", {"a=1"}), fact("f2", "y", {}, "")};
  b.facts = {fact("f3", "z", {}), fact("f1", "x", {"a=1"})};
  const auto diff = build_worldview_diff(a, b);
  ASSERT_EQ(diff.size(), 3u);
  EXPECT_EQ(diff[0], (WorldviewDiffEntry{"x", {"a=1"}, "r/1", WorldviewDiffStatus::Common}));
  EXPECT_EQ(diff[1], (WorldviewDiffEntry{"y", {}, std::nullopt, WorldviewDiffStatus::OnlyA}));
  EXPECT_EQ(diff[2].status, WorldviewDiffStatus::OnlyB);
  const auto self = build_worldview_diff(a, a);
  for (const auto& e : self) EXPECT_EQ(e.status, WorldviewDiffStatus::Common);
  EXPECT_EQ(label_text(WorldviewDiffStatus::OnlyB), "ONLY IN B");
}

TEST(TimelineMarkers, MarkByKind) {
  std::vector<Observation> obs(5);
  obs[0].kind = "user_input";
  obs[1].kind = "webhook";
  obs[2].kind = "llm_response";
  EXPECT_EQ(build_timeline_markers(obs), (std::vector<TimelineMarker>{{2, TimelineMarkerKind::ModelResponse}}));
  obs[0].kind = "contradiction_resolution";
  obs[3].kind = "timer_fired";
  obs[4].kind = "http_response";
  EXPECT_EQ(build_timeline_markers(obs), (std::vector<TimelineMarker>{{0, TimelineMarkerKind::Resolution},
                                                                      {2, TimelineMarkerKind::ModelResponse},
                                                                      {3, TimelineMarkerKind::EffectOutcome},
                                                                      {4, TimelineMarkerKind::EffectOutcome}}));
}

}  // namespace
}  // namespace tesmar::studio::model
