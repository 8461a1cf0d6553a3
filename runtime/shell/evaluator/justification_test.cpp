#include "shell/evaluator/justification.hpp"

#include <gtest/gtest.h>

#include "shell/evaluator/runtime.hpp"
#include "shell/evaluator/test_support.hpp"

namespace tesmar::shell::evaluator {
namespace {

using namespace testing;
using CV = CanonicalValue;
using S = OntologyScalarType;

ProvenanceClauseWitness helper_witness(std::uint32_t ordinal, std::string id) {
  return {ordinal, HelperCallWitness{"h", std::move(id), {}, CV(1)}};
}

TEST(Justification, WitnessKeysPadOrdinalsAndSortAsText) {
  EXPECT_EQ(clause_witness_sort_key(helper_witness(7, "a")).substr(0, 5), "0007:");
  std::vector<ProvenanceClauseWitness> witnesses{helper_witness(2000, "a"), helper_witness(10000, "a"),
                                                 helper_witness(1, "b"), helper_witness(1, "a")};
  sort_clause_witnesses(witnesses);
  EXPECT_EQ(witnesses[0], helper_witness(1, "a"));
  EXPECT_EQ(witnesses[1], helper_witness(1, "b"));
  EXPECT_EQ(witnesses[2].clause_ordinal, 10000u);
  EXPECT_EQ(witnesses[3].clause_ordinal, 2000u);
}

TEST(Justification, IdsCoverEveryBinding) {
  CompiledRule rule;
  rule.rule_id = "rule:x";
  rule.head = {"h", {V("x")}};
  EvalRow a;
  a.bindings = {{"x", CV(1)}, {"unused", CV(1)}};
  EvalRow b = a;
  b.bindings["unused"] = CV(2);
  auto ja = build_rule_justification(rule, {CV(1)}, a);
  auto jb = build_rule_justification(rule, {CV(1)}, b);
  ASSERT_TRUE(ja.has_value() && jb.has_value());
  EXPECT_NE(ja->justification_id, jb->justification_id);
  EXPECT_TRUE(ja->clause_witnesses.empty());
  EXPECT_EQ(ja->justification_id, hash_bytes("justification", R"(["rule:x",0,"h",[1],{"unused":1,"x":1},[]])"));
  EXPECT_EQ(
      to_json(*ja),
      R"({"justification_id":")" + ja->justification_id +
          R"(","rule_id":"rule:x","stratum":0,"bindings":{"unused":1,"x":1},"head_relation":"h","head_tuple":[1],"clause_witnesses":[]})");
}

TEST(Justification, MutationsFeedLaterStrataOnly) {
  // Stratum 0: base derives a, asserts b and retracts c; stratum 1 reads what is visible of 0.
  OntologyProgram p;
  p.relations = {derived("base", {S::Int}), derived("seen", {S::Int}), derived("again", {S::Int})};
  p.rules = {rule("base", {I(1)}, {}),
             rule("base", {I(2)}, {rel("base", {I(9)})}),
             rule("base", {I(9)}, {}, OntologyMutation::Assert),
             rule("base", {I(1)}, {}, OntologyMutation::Retract),
             rule("seen", {V("x")}, {rel("base", {V("x")})}),
             rule("again", {I(3)}, {rel("seen", {W()})}, OntologyMutation::Assert)};
  auto compiled = CompiledProgram::compile_with_options(p, true, {});
  ASSERT_TRUE(compiled.has_value()) << message(compiled.error());
  auto result = EvaluatorRuntime(std::move(*compiled), nullptr).evaluate({});
  ASSERT_TRUE(result.has_value()) << message(result.error());
  std::vector<std::string> facts;
  for (const auto& f : result->first.facts) facts.push_back(f.relation + f.value.to_json());
  std::sort(facts.begin(), facts.end());
  // base(2) is never derived: the asserted base(9) is not visible inside its own stratum.
  EXPECT_EQ(facts, (std::vector<std::string>{"again[3]", "base[9]", "seen[9]"}));
  // "again" has only a mutation rule: its stratum converges in one round.
  const auto& iterations = result->second.stratum_iterations;
  ASSERT_EQ(iterations.size(), 3u);
  EXPECT_EQ(iterations[0].iterations, 2u);
  EXPECT_EQ(iterations[2].iterations, 1u);
}

}  // namespace
}  // namespace tesmar::shell::evaluator
