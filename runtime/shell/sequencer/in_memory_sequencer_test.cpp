#include "shell/sequencer/in_memory_sequencer.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tesmar::shell::sequencer {
namespace {

// A clock that reads the given times in turn, then repeats the last.
struct ScriptedClock {
  std::shared_ptr<std::deque<std::string>> times;
  std::string operator()() const {
    std::string t = times->front();
    if (times->size() > 1) times->pop_front();
    return t;
  }
};

InMemorySequencer with_clock(std::vector<std::string> times) {
  return InMemorySequencer(ScriptedClock{std::make_shared<std::deque<std::string>>(times.begin(), times.end())});
}

Observation obs(std::string kind, std::string ref, std::string observed_at = "") {
  return Observation{std::move(kind), "{}", std::move(ref), std::move(observed_at), "canary"};
}

AppendObservationsRequest append(std::vector<Observation> o, std::uint64_t expected_head) {
  return AppendObservationsRequest{"scope", std::move(o), std::nullopt, std::nullopt, expected_head};
}

TEST(InMemorySequencer, EnsureLineageIsStable) {
  InMemorySequencer s;
  auto a = s.ensure_lineage("scope");
  auto b = s.ensure_lineage("scope");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->head_observation_id, 0u);
}

TEST(InMemorySequencer, PromotionsFollowTheFence) {
  InMemorySequencer s;
  ASSERT_TRUE(s.ensure_lineage("scope"));
  EXPECT_EQ(s.promote_activation({"nope", "e", "p", std::nullopt, "r", true}).error().kind,
            SequencerError::Kind::UnknownLineage);
  auto first = s.promote_activation({"scope", "e1", "p1", std::nullopt, "first", true});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->activation_epoch, 1u);
  EXPECT_EQ(s.promote_activation({"scope", "e2", "p2", std::nullopt, "second", false}).error().kind,
            SequencerError::Kind::ActivationFenceMismatch);
  auto second = s.promote_activation({"scope", "e2", "p2", std::pair<std::string, std::string>{"e1", "p1"}, "", false});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->activation_epoch, 2u);
}

TEST(InMemorySequencer, AppendsAreStampedAndNeverGoBack) {
  auto s = with_clock({"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:05.000Z", "2024-01-01T00:00:02.000Z",
                       "2023-06-01T00:00:00.000Z", "2023-06-01T00:00:01.000Z"});
  ASSERT_TRUE(s.ensure_lineage("scope"));  // reads the first time
  auto r = s.append_observations(append({obs("k", "a"), obs("k", "b")}, 0));
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(r->previous_head, 0u);
  EXPECT_EQ(r->head, 2u);
  EXPECT_TRUE(r->sequenced);
  EXPECT_EQ(r->observations[0].observation_id, 1u);
  EXPECT_EQ(r->observations[0].observation.observed_at, "2024-01-01T00:00:05.000Z");
  EXPECT_EQ(r->observations[1].observation.observed_at, "2024-01-01T00:00:05.000Z");
  auto reset = s.append_observations(append({obs("system.time_anchor_reset", "c"), obs("k", "d")}, 2));
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->observations[0].observation.observed_at, "2023-06-01T00:00:00.000Z");
  EXPECT_EQ(reset->observations[1].observation.observed_at, "2023-06-01T00:00:01.000Z");
}

TEST(InMemorySequencer, RefusalsChangeNothing) {
  InMemorySequencer s;
  ASSERT_TRUE(s.ensure_lineage("scope"));
  EXPECT_EQ(s.append_observations(append({}, 0)).error().kind, SequencerError::Kind::EmptyAppend);
  auto timed = s.append_observations(append({obs("k", "a"), obs("k", "b", "2024-01-01T00:00:00Z")}, 0));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, SequencerError::Kind::ObservedAtNotAllowed);
  EXPECT_NE(message(timed.error()).find("'b'"), std::string::npos);
  EXPECT_EQ(s.append_observations(append({obs("k", "a")}, 3)).error().kind, SequencerError::Kind::HeadMismatch);
  EXPECT_EQ(s.ensure_lineage("scope")->head_observation_id, 0u);
}

TEST(InMemorySequencer, IdempotentRepeatReturnsTheFirstReceipt) {
  InMemorySequencer s;
  ASSERT_TRUE(s.ensure_lineage("scope"));
  auto req = append({obs("k", "a")}, 0);
  req.idempotency = SequencerIdempotencyKey{"client", "key", "d1", ""};
  auto first = s.append_observations(req);
  ASSERT_TRUE(first);
  auto again = s.append_observations(req);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->idempotent_replay);
  EXPECT_EQ(again->observations, first->observations);
  EXPECT_EQ(s.ensure_lineage("scope")->head_observation_id, 1u);
  req.idempotency->digest = "d2";
  EXPECT_EQ(s.append_observations(req).error().kind, SequencerError::Kind::IdempotencyConflict);
}

TEST(InMemorySequencer, RangeReads) {
  InMemorySequencer s;
  ASSERT_TRUE(s.ensure_lineage("scope"));
  ASSERT_TRUE(s.append_observations(append({obs("k", "a"), obs("k", "b")}, 0)));
  auto r = s.read_observation_range({2, "scope", 1, 32});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->observations.size(), 2u);
  EXPECT_EQ(r->read_mode, 1u);
  EXPECT_EQ(r->read_head, 2u);
  auto current = s.read_observation_range({std::nullopt, "scope", 2, 1});
  ASSERT_TRUE(current);
  EXPECT_EQ(current->read_mode, 2u);
  ASSERT_EQ(current->observations.size(), 1u);
  EXPECT_EQ(current->observations[0].observation.ref, "b");
  EXPECT_EQ(s.read_observation_range({3, "scope", 1, 32}).error().kind, SequencerError::Kind::InvalidRange);
  EXPECT_EQ(s.read_observation_range({std::nullopt, "scope", 0, 32}).error().kind, SequencerError::Kind::InvalidRange);
  EXPECT_EQ(s.read_observation_range({std::nullopt, "scope", 1, 0}).error().kind, SequencerError::Kind::InvalidRange);
}

}  // namespace
}  // namespace tesmar::shell::sequencer
