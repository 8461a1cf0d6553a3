#include "shell/replay/replay.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/replay/replay_test_support.hpp"

namespace tesmar::shell::replay {
namespace {

using testing::open_store;
using testing::order;
using testing::OrdersApp;
using testing::refund;
using testing::TempDir;

constexpr std::string_view kDigest = "sha256:evaluator-one";
constexpr std::string_view kLineage = "default";

std::vector<Observation> five_orders() {
  return {order("o1", "ada", 60), order("o2", "ada", 50), order("o3", "bob", 10), order("o4", "cyd", 200),
          refund("o5", "cyd")};
}

std::optional<store::StoredCheckpoint<std::string>> latest(store::ObservationStore& s,
                                                           std::string_view digest = kDigest) {
  auto c = s.latest_checkpoint_json(kLineage, digest);
  EXPECT_TRUE(c.has_value());
  return c ? *c : std::nullopt;
}

TEST(LineageReplay, ZeroThresholdFailsBeforeReadingAnything) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  auto r = replay_evaluator_lineage(s, "no-such-lineage", kDigest, "t", app.mappers, *app.runtime, 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<InvalidCheckpointThreshold>());
  EXPECT_EQ(message(r.error()), "checkpoint threshold must be greater than zero");
}

TEST(LineageReplay, UnknownLineageIsAStoreError) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  auto r = replay_evaluator_lineage(s, "nope", kDigest, "t", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<store::ObservationStoreError>());
  EXPECT_EQ(message(r.error()), "lineage 'nope' does not exist");
}

TEST(LineageReplay, EmptyLineageGivesEmptyStateAndStoresNothing) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  auto r = replay_evaluator_lineage(s, kLineage, kDigest, "empty", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(r->state, EvaluatorCheckpointState{});
  EXPECT_EQ(r->summary.fixture, "empty");
  EXPECT_EQ(r->summary.observation_count, 0u);
  EXPECT_EQ(r->summary.mapper_run_count, 0u);
  EXPECT_EQ(r->summary.replayed_observation_count, 0u);
  EXPECT_TRUE(r->delta.empty());
  EXPECT_FALSE(latest(s).has_value());
}

TEST(LineageReplay, FirstReplayMapsEverythingAndCheckpointsThenResumes) {
  TempDir dir;
  auto s = open_store(dir);
  ASSERT_TRUE(s.append_observations(kLineage, five_orders()));
  OrdersApp app;
  auto first = replay_evaluator_lineage(s, kLineage, kDigest, "f", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(first) << message(first.error());
  EXPECT_EQ(first->summary.mapper_run_count, 10u);
  EXPECT_EQ(first->summary.replayed_observation_count, 5u);
  EXPECT_EQ(first->summary.checkpoint_observation_id, 0u);
  EXPECT_EQ(first->summary.observation_count, 5u);
  EXPECT_EQ(first->state.atom_batches.size(), 10u);
  EXPECT_EQ(first->summary.atom_count, 5u);
  EXPECT_GT(first->summary.fact_count, 0u);
  EXPECT_EQ(first->summary.fact_count, first->state.facts.size());
  EXPECT_EQ(first->summary.invariant_violation_count, first->state.invariant_violations.size());
  // A first replay reports everything as added and nothing as removed.
  EXPECT_EQ(first->delta.facts_added, first->state.facts);
  EXPECT_EQ(first->delta.intents_added, first->state.intents);
  EXPECT_EQ(first->delta.provenance_added.size(), first->state.provenance_edges.size());
  EXPECT_TRUE(first->delta.facts_removed.empty() && first->delta.provenance_removed.empty());
  EXPECT_EQ(first->summary.fact_delta_count, first->state.facts.size());
  auto saved = latest(s);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->observation_head, 5u);
  EXPECT_EQ(saved->schema_version, kCheckpointSchemaVersion);
  EXPECT_EQ(saved->revision_digest, first->summary.revision_digest);
  EXPECT_EQ(saved->state, first->state.to_json());

  auto again = replay_evaluator_lineage(s, kLineage, kDigest, "f", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(again) << message(again.error());
  EXPECT_EQ(again->summary.replayed_observation_count, 0u);
  EXPECT_EQ(again->summary.checkpoint_observation_id, 5u);
  EXPECT_EQ(again->summary.mapper_run_count, 0u);
  EXPECT_TRUE(again->delta.empty());
  EXPECT_EQ(again->summary.revision_digest, first->summary.revision_digest);
  EXPECT_EQ(again->state, first->state);
  EXPECT_EQ(latest(s)->checkpoint_id, saved->checkpoint_id);
}

TEST(LineageReplay, ContinuesFromTheCheckpointAndMatchesAReplayFromScratch) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  auto all = five_orders();
  ASSERT_TRUE(s.append_observations(kLineage, {all.begin(), all.begin() + 3}));
  ASSERT_TRUE(replay_evaluator_lineage(s, kLineage, kDigest, "a", app.mappers, *app.runtime, kCheckpointThreshold));
  ASSERT_TRUE(s.append_observations(kLineage, {all.begin() + 3, all.end()}));
  auto resumed = replay_evaluator_lineage(s, kLineage, kDigest, "b", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(resumed) << message(resumed.error());
  EXPECT_EQ(resumed->summary.checkpoint_observation_id, 3u);
  EXPECT_EQ(resumed->summary.replayed_observation_count, 2u);
  EXPECT_EQ(resumed->summary.mapper_run_count, 4u);
  EXPECT_EQ(resumed->summary.observation_count, 5u);
  // Two observations after a checkpoint at 3 stay under the threshold: nothing new is stored.
  EXPECT_EQ(latest(s)->observation_head, 3u);

  // Another evaluator digest never uses those checkpoints: it starts from scratch.
  auto scratch = replay_evaluator_lineage(s, kLineage, "sha256:evaluator-two", "c", app.mappers, *app.runtime,
                                          kCheckpointThreshold);
  ASSERT_TRUE(scratch) << message(scratch.error());
  EXPECT_EQ(scratch->summary.checkpoint_observation_id, 0u);
  EXPECT_EQ(scratch->summary.replayed_observation_count, 5u);
  EXPECT_EQ(scratch->summary.revision_digest, resumed->summary.revision_digest);
  EXPECT_EQ(scratch->state, resumed->state);

  // The same observations replayed in memory number 1..5 as the lineage does.
  auto memory = replay_evaluator_observations("m", all, app.mappers, *app.runtime);
  ASSERT_TRUE(memory) << message(memory.error());
  EXPECT_EQ(memory->summary.revision_digest, resumed->summary.revision_digest);
}

TEST(LineageReplay, DeltaAgainstTheCheckpointHoldsOnlyTheChanges) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  ASSERT_TRUE(s.append_observations(kLineage, {order("o1", "ada", 150)}));
  auto before = replay_evaluator_lineage(s, kLineage, kDigest, "a", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->state.intents.size(), 1u);  // a gift for ada
  ASSERT_TRUE(s.append_observations(kLineage, {order("o2", "bob", 5), refund("o3", "ada")}));
  auto after = replay_evaluator_lineage(s, kLineage, kDigest, "b", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(after) << message(after.error());
  EXPECT_EQ(after->delta.intents_removed, before->state.intents);
  EXPECT_TRUE(after->delta.intents_added.empty());
  // ada's total is unchanged and keeps its id: neither added nor removed.
  for (const auto& f : after->delta.facts_added) EXPECT_NE(f.relation, "customer.vip") << f.fact_id;
  const auto& ada_total = std::find_if(before->state.facts.begin(), before->state.facts.end(),
                                       [](const auto& f) { return f.relation == "customer.total"; });
  ASSERT_NE(ada_total, before->state.facts.end());
  for (const auto& f : after->delta.facts_added) EXPECT_NE(f.fact_id, ada_total->fact_id);
  for (const auto& f : after->delta.facts_removed) EXPECT_NE(f.fact_id, ada_total->fact_id);
  EXPECT_EQ(after->summary.intent_delta_count, 1u);
  EXPECT_EQ(after->summary.fact_delta_count, after->delta.facts_added.size() + after->delta.facts_removed.size());
}

TEST(LineageReplay, CheckpointsEveryThresholdObservations) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  const MapperList none;
  std::vector<Observation> batch(999, order("x", "ada", 1));
  ASSERT_TRUE(s.append_observations(kLineage, batch));
  ASSERT_TRUE(replay_evaluator_lineage(s, kLineage, kDigest, "t", none, *app.runtime, kCheckpointThreshold));
  EXPECT_EQ(latest(s)->observation_head, 999u);
  ASSERT_TRUE(s.append_observations(kLineage, std::vector<Observation>(998, order("x", "ada", 1))));
  auto short_of = replay_evaluator_lineage(s, kLineage, kDigest, "t", none, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(short_of);
  EXPECT_EQ(short_of->summary.observation_count, 1997u);
  EXPECT_EQ(short_of->summary.replayed_observation_count, 998u);
  EXPECT_EQ(latest(s)->observation_head, 999u);
  ASSERT_TRUE(s.append_observations(kLineage, std::vector<Observation>(2, order("x", "ada", 1))));
  ASSERT_TRUE(replay_evaluator_lineage(s, kLineage, kDigest, "t", none, *app.runtime, kCheckpointThreshold));
  EXPECT_EQ(latest(s)->observation_head, 1999u);
}

TEST(LineageReplay, OlderSchemaCheckpointIsRewrittenAtTheSameHead) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  ASSERT_TRUE(s.append_observations(kLineage, five_orders()));
  auto first = replay_evaluator_lineage(s, kLineage, kDigest, "a", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(first);
  ASSERT_TRUE(s.save_checkpoint_json(kLineage, kDigest, 5, first->summary.revision_digest, 2, first->state.to_json()));
  const auto old = latest(s);
  ASSERT_EQ(old->schema_version, 2u);
  auto again = replay_evaluator_lineage(s, kLineage, kDigest, "b", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(again) << message(again.error());
  EXPECT_EQ(again->summary.checkpoint_observation_id, 5u);
  const auto rewritten = latest(s);
  EXPECT_EQ(rewritten->schema_version, kCheckpointSchemaVersion);
  EXPECT_EQ(rewritten->checkpoint_id, old->checkpoint_id);
  EXPECT_EQ(rewritten->observation_head, 5u);
}

TEST(LineageReplay, UndecodableCheckpointFailsWithoutFallingBack) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  ASSERT_TRUE(s.append_observations(kLineage, five_orders()));
  ASSERT_TRUE(s.save_checkpoint_json(kLineage, kDigest, 2, "sha256:x", 3, "{\"observation_head\":\"two\"}"));
  auto r = replay_evaluator_lineage(s, kLineage, kDigest, "a", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<store::ObservationStoreError>());
  EXPECT_EQ(latest(s)->observation_head, 2u);
}

TEST(LineageReplay, MapperFailureStoresNoCheckpoint) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  ASSERT_TRUE(s.append_observations(kLineage, {order("o1", "ada", 1), {"order.placed", "not json", "bad", "", "t"}}));
  auto r = replay_evaluator_lineage(s, kLineage, kDigest, "a", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<mapper::MapperRuntimeError>());
  EXPECT_EQ(message(r.error()), mapper::message(*r.error().get<mapper::MapperRuntimeError>()));
  EXPECT_FALSE(latest(s).has_value());
}

TEST(LineageReplay, ForkReplaysItsParentsPrefixAndItsOwnAppends) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  auto all = five_orders();
  ASSERT_TRUE(s.append_observations(kLineage, {all.begin(), all.begin() + 3}));
  ASSERT_TRUE(replay_evaluator_lineage(s, kLineage, kDigest, "p", app.mappers, *app.runtime, kCheckpointThreshold));
  auto fork = s.fork_lineage(kLineage, 3);
  ASSERT_TRUE(fork) << store::message(fork.error());
  ASSERT_TRUE(s.append_observations(kLineage, {all.begin() + 3, all.end()}));
  ASSERT_TRUE(s.append_observations(fork->lineage_id, {order("f4", "bob", 500)}));
  auto child =
      replay_evaluator_lineage(s, fork->lineage_id, kDigest, "c", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(child) << message(child.error());
  EXPECT_EQ(child->summary.observation_count, 4u);
  EXPECT_EQ(child->summary.checkpoint_observation_id, 0u);
  std::vector<Observation> expected(all.begin(), all.begin() + 3);
  expected.push_back(order("f4", "bob", 500));
  auto memory = replay_evaluator_observations("m", expected, app.mappers, *app.runtime);
  ASSERT_TRUE(memory);
  EXPECT_EQ(child->summary.revision_digest, memory->summary.revision_digest);
}

TEST(LineageReplay, ResultReadsBackFromItsJson) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  ASSERT_TRUE(s.append_observations(kLineage, five_orders()));
  auto r = replay_evaluator_lineage(s, kLineage, kDigest, "a", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(r);
  auto back = EvaluatorReplayResult::from_json(r->to_json());
  ASSERT_TRUE(back) << json::message(back.error());
  EXPECT_EQ(*back, *r);
  const std::string summary = r->summary.to_json();
  EXPECT_EQ(summary.rfind("{\"fixture\":\"a\",\"observation_count\":5,\"mapper_run_count\":10,", 0), 0u) << summary;
}

TEST(AppendObservationAtoms, CanonicalTimesAndErrors) {
  OrdersApp app;
  EvaluatorCheckpointState state;
  std::uint64_t runs = 0;
  ASSERT_TRUE(
      append_observation_atoms(state, 7, order("o1", "ada", 1, "2026-03-01T01:00:00.5+01:00"), app.mappers, runs));
  ASSERT_EQ(state.atom_batches.size(), 2u);
  EXPECT_EQ(state.atom_batches[0].observed_at, "2026-03-01T00:00:00.500Z");
  EXPECT_EQ(state.atom_batches[0].observation_id, 7u);
  EXPECT_EQ(state.atom_batches[1].atoms.size(), 0u);  // the starter mapper maps no orders: an empty batch
  EXPECT_EQ(state.observation_head, 7u);
  EXPECT_EQ(runs, 2u);

  auto bad = append_observation_atoms(state, 8, order("o2", "ada", 1, "yesterday"), app.mappers, runs);
  ASSERT_FALSE(bad);
  EXPECT_EQ(message(bad.error()),
            "observation 'o2' has invalid observed_at value 'yesterday': invalid RFC3339 timestamp 'yesterday'");

  // Without mappers the time is never read; the head still moves.
  EvaluatorCheckpointState bare;
  ASSERT_TRUE(append_observation_atoms(bare, 9, order("o3", "ada", 1, "yesterday"), MapperList{}, runs));
  EXPECT_EQ(bare.observation_head, 9u);
  EXPECT_TRUE(bare.atom_batches.empty());
}

TEST(InMemoryReplay, NormalizesTimesToANonDecreasingCanonicalSequence) {
  const std::vector<Observation> in = {order("a", "x", 1, "2026-05-02T00:00:05Z"),
                                       order("b", "x", 1, "2026-05-02T00:00:03Z"),
                                       order("c", "x", 1, "2026-05-02T00:00:07+01:00")};
  auto out = normalize_direct_replay_observations(in);
  ASSERT_TRUE(out);
  for (const auto& o : *out) EXPECT_EQ(o.observed_at, "2026-05-02T00:00:05.000Z") << o.ref;
  EXPECT_EQ((*out)[1].payload, in[1].payload);

  auto bad = normalize_direct_replay_observations({order("first", "x", 1, "nope")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(message(bad.error()),
            "observation 'first' has invalid observed_at value 'nope': invalid RFC3339 timestamp 'nope'");
}

TEST(InMemoryReplay, NumbersObservationsFromOne) {
  OrdersApp app;
  auto r = replay_evaluator_observations("fixtures/a.jsonl", {order("a", "x", 1), order("b", "y", 2), refund("c", "x")},
                                         app.mappers, *app.runtime);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(r->summary.mapper_run_count, 6u);
  EXPECT_EQ(r->summary.observation_count, 3u);
  EXPECT_EQ(r->summary.replayed_observation_count, 3u);
  EXPECT_EQ(r->summary.checkpoint_observation_id, 0u);
  std::vector<std::uint64_t> ids;
  for (const auto& b : r->state.atom_batches) ids.push_back(b.observation_id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 1, 2, 2, 3, 3}));

  auto empty = replay_evaluator_observations("e", {}, app.mappers, *app.runtime);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->state, EvaluatorCheckpointState{});
  EXPECT_TRUE(empty->delta.empty());
}

TEST(AttemptReplay, OneResultPerObservationWithItsOwnDelta) {
  TempDir dir;
  auto s = open_store(dir);
  OrdersApp app;
  std::vector<Observation> ten(10, order("p", "zed", 1));
  ASSERT_TRUE(s.append_observations(kLineage, ten));
  auto base = replay_evaluator_lineage(s, kLineage, kDigest, "base", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(base);
  ASSERT_TRUE(s.append_observations(kLineage, {order("a", "ada", 150), order("b", "bob", 1), refund("c", "ada")}));
  auto stored = s.read_lineage_since(kLineage, 10);
  ASSERT_TRUE(stored);
  auto steps = replay_evaluator_attempts("attempt", base->state, *stored, app.mappers, *app.runtime);
  ASSERT_TRUE(steps) << message(steps.error());
  ASSERT_EQ(steps->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*steps)[i].summary.checkpoint_observation_id, 10u);
    EXPECT_EQ((*steps)[i].summary.replayed_observation_count, i + 1);
    EXPECT_EQ((*steps)[i].summary.mapper_run_count, 2 * (i + 1));
    EXPECT_EQ((*steps)[i].summary.observation_count, 11 + i);
  }
  EXPECT_EQ((*steps)[0].delta.intents_added.size(), 1u);    // ada's gift
  EXPECT_TRUE((*steps)[1].delta.intents_added.empty());     // bob's small order changes no intent
  EXPECT_EQ((*steps)[2].delta.intents_removed.size(), 1u);  // the refund withdraws it
  auto whole =
      replay_evaluator_lineage(s, kLineage, "sha256:fresh", "w", app.mappers, *app.runtime, kCheckpointThreshold);
  ASSERT_TRUE(whole);
  EXPECT_EQ(steps->back().summary.revision_digest, whole->summary.revision_digest);

  auto none = replay_evaluator_attempts("attempt", base->state, {}, app.mappers, *app.runtime);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tesmar::shell::replay
