#include "shell/evaluator/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/provenance.hpp"

namespace tesmar::shell::evaluator {
namespace {

using CV = CanonicalValue;

TEST(State, EmptyStateFormAndDigest) {
  const EvaluatorCheckpointState empty;
  const std::string text =
      R"({"observation_head":0,"atom_batches":[],"facts":[],"intents":[],"contradictions":[],"assertions":[],)"
      R"("retractions":[],"invariant_violations":[],"provenance_edges":[]})";
  EXPECT_EQ(empty.to_json(), text);
  EXPECT_EQ(*empty.revision_digest(), hash_bytes("revision", text));
  EXPECT_EQ(empty.atom_count(), 0u);
}

TEST(State, ReadingRules) {
  auto head_only = EvaluatorCheckpointState::from_json(R"({"observation_head":7,"extra":true})");
  ASSERT_TRUE(head_only.has_value());
  EXPECT_EQ(head_only->observation_head, 7u);
  EXPECT_TRUE(head_only->facts.empty());
  EXPECT_EQ(EvaluatorCheckpointState::from_json("{}").error().text, "missing field `observation_head`");
  EXPECT_FALSE(EvaluatorCheckpointState::from_json(R"({"observation_head":1,"facts":[],"facts":[]})").has_value());
  auto bad_mutation = EvaluatorCheckpointState::from_json(
      R"({"observation_head":1,"assertions":[{"mutation_id":"m","relation":"r","value":[1],"mutation":"create","rule_ids":[],"observation_refs":[]}]})");
  EXPECT_EQ(bad_mutation.error().text, "unknown variant `create`, expected `assert` or `retract`");
  auto no_parameters = EvaluatorCheckpointState::from_json(
      R"({"observation_head":1,"invariant_violations":[{"violation_id":"v","invariant":"i"}]})");
  EXPECT_EQ(no_parameters.error().text, "missing field `parameters`");
}

TEST(State, CanonicalizeSortsDedupsAndNumbers) {
  EvaluatorCheckpointState s;
  CheckpointAtomBatch b9{"b9", 9, "o9", "t", "m", "d", {}};
  CheckpointAtomBatch b10{"b10", 10, "o10", "t", "m", "d", {}};
  s.atom_batches = {b10, b9, b9};
  s.facts = {{"sha256:2", "r", CV(CV::Array{CV(2)})},
             {"sha256:1", "r", CV(CV::Array{CV(1)})},
             {"sha256:1", "r", CV(CV::Array{CV(9)})},
             {"sha256:0", "a", CV(CV::Array{})}};
  s.invariant_violations = {{"v2", "b", CV(CV::Array{})}, {"v1", "a", CV(CV::Array{})}};
  s.provenance_edges = {{"B", 5, "rule", "r1", "j1", std::nullopt},
                        {"A", 7, "rule", "r1", "j1", std::nullopt},
                        {"A", 3, "fact", "f", "j1", std::nullopt},
                        {"A", 3, "fact", "f", "j1", std::nullopt}};
  EvaluatorCheckpointState shuffled = s;
  std::reverse(shuffled.facts.begin(), shuffled.facts.end());
  std::reverse(shuffled.provenance_edges.begin(), shuffled.provenance_edges.end());
  s.canonicalize();
  ASSERT_EQ(s.atom_batches.size(), 2u);
  EXPECT_EQ(s.atom_batches[0].batch_id, "b9");
  ASSERT_EQ(s.facts.size(), 3u);
  EXPECT_EQ(s.facts[0].relation, "a");
  EXPECT_EQ(s.facts[1].value.to_json(), "[1]");
  EXPECT_EQ(s.invariant_violations[0].invariant, "a");
  ASSERT_EQ(s.provenance_edges.size(), 3u);
  EXPECT_EQ(s.provenance_edges[0].source_kind, "fact");
  EXPECT_EQ(s.provenance_edges[0].edge_ordinal, 0u);
  EXPECT_EQ(s.provenance_edges[1].edge_ordinal, 1u);
  EXPECT_EQ(s.provenance_edges[2].edge_ordinal, 0u);
  EvaluatorCheckpointState again = s;
  again.canonicalize();
  EXPECT_EQ(again, s);
  shuffled.canonicalize();
  EXPECT_EQ(shuffled.facts, s.facts);
  EXPECT_EQ(shuffled.provenance_edges, s.provenance_edges);
  EvaluatorCheckpointState other_head = s;
  other_head.observation_head = 1;
  EXPECT_NE(*other_head.revision_digest(), *s.revision_digest());
}

TEST(State, GraphExportListsKeysInOrder) {
  EvaluatorCheckpointState s;
  s.observation_head = 4;
  s.provenance_edges = {{"A", 0, "fact", "f", "j", std::nullopt}};
  const auto exported = provenance_graph_export(s);
  EXPECT_EQ(
      json::write_compact(exported.to_json_value()),
      R"({"assertions":[],"contradictions":[],"edges":[{"derived_id":"A","edge_ordinal":0,"justification_id":"j","source_id":"f","source_kind":"fact"}],"facts":[],"intents":[],"observation_head":4,"retractions":[]})");
}

}  // namespace
}  // namespace tesmar::shell::evaluator
