#include "shell/evaluator/compile.hpp"

#include <gtest/gtest.h>

#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/test_support.hpp"

namespace tesmar::shell::evaluator {
namespace {

using namespace testing;
using S = OntologyScalarType;
using C = OntologyComparator;

CompiledProgram compile_ok(const OntologyProgram& program, bool plan = true,
                           const std::vector<EvaluatorRuleShape>& shapes = {}) {
  auto compiled = CompiledProgram::compile_with_options(program, plan, shapes);
  EXPECT_TRUE(compiled.has_value()) << (compiled ? "" : message(compiled.error()));
  return compiled ? *compiled : CompiledProgram{};
}

std::string compile_error(const OntologyProgram& program, const std::vector<EvaluatorRuleShape>& shapes = {}) {
  auto compiled = CompiledProgram::compile_with_options(program, true, shapes);
  return compiled ? std::string("compiled") : message(compiled.error());
}

TEST(Compile, EmptyAndRuleFreePrograms) {
  EXPECT_TRUE(compile_ok({}).strata.empty());
  OntologyProgram p;
  p.relations = {atom_relation("source.a", {}), derived("x", {S::Int}), derived("y", {})};
  const auto c = compile_ok(p);
  ASSERT_EQ(c.strata.size(), 1u);
  EXPECT_EQ(c.strata[0].relations, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(c.strata[0].rules.empty());
  EXPECT_EQ(c.relation_names, (std::vector<std::string>{"source.a", "x", "y"}));
}

TEST(Compile, ChainsRecursionAndNegationStratify) {
  OntologyProgram p;
  p.relations = {derived("p", {S::Int}), derived("q", {S::Int}), derived("r", {S::Int}), derived("s", {S::Int})};
  p.rules = {rule("p", {V("x")}, {rel("q", {V("x")})}), rule("q", {V("x")}, {rel("r", {V("x")})}),
             rule("r", {V("x")}, {rel("s", {V("x")})}), rule("s", {V("x")}, {rel("r", {V("x")})}),
             rule("p", {V("x")}, {rel("s", {V("x")}), neg("q", {V("x")})})};
  const auto c = compile_ok(p);
  EXPECT_EQ(c.relation_strata.at("r"), 0u);
  EXPECT_EQ(c.relation_strata.at("s"), 0u);
  EXPECT_EQ(c.relation_strata.at("q"), 1u);
  EXPECT_EQ(c.relation_strata.at("p"), 2u);
  ASSERT_EQ(c.strata.size(), 3u);
  EXPECT_EQ(c.strata[0].relations, (std::vector<std::string>{"r", "s"}));
  EXPECT_EQ(c.strata[0].rules, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(c.strata[2].rules, (std::vector<std::size_t>{0, 4}));
  EXPECT_EQ(c.rules[0].rule_id, rule_id(p.rules[0]));
}

TEST(Compile, PlanningFollowsTheSwitch) {
  OntologyProgram p;
  p.relations = {derived("h", {S::Int}), derived("a", {S::Int}), derived("b", {S::Int})};
  p.rules = {rule("h", {V("x")}, {neg("b", {V("x")}), rel("a", {V("x")})})};
  const auto planned = compile_ok(p, true, {EvaluatorRuleShape::StarQuery});
  EXPECT_TRUE(std::holds_alternative<OntologyRelationAtom>(planned.rules[0].body[0]));
  EXPECT_EQ(planned.rules[0].plan, CompiledRulePlan(StarQueryPlan{"x", {0}}));
  EXPECT_EQ(planned.rules[0].shape, EvaluatorRuleShape::StarQuery);
  const auto unplanned = compile_ok(p, false, {EvaluatorRuleShape::StarQuery});
  EXPECT_TRUE(std::holds_alternative<OntologyNegatedRelation>(unplanned.rules[0].body[0]));
  EXPECT_EQ(unplanned.rules[0].plan, CompiledRulePlan(UnplannedPlan{}));
  EXPECT_FALSE(compile_ok(p).rules[0].shape.has_value());
}

struct ErrorCase {
  std::string_view name;
  OntologyProgram program;
  std::string_view want;
};

TEST(Compile, BuildErrors) {
  auto with = [](std::vector<OntologyRelationDecl> relations, std::vector<OntologyRule> rules) {
    return OntologyProgram{std::move(relations), std::move(rules), {}};
  };
  OntologyRelationDecl bad_first = atom_relation("source.b", {});
  bad_first.fields[0].ty = S::Int;
  const ErrorCase kCases[] = {
      {"derived atom.", with({derived("atom.x", {})}, {}),
       "invalid atom relation 'atom.x': runtime atom metadata must be declared as an atom relation"},
      {"atom prefix", with({atom_relation("events.x", {})}, {}),
       "invalid atom relation 'events.x': atom relations must use source.*, candidate.*, proposal.*, or reserved "
       "runtime atom.*"},
      {"atom first field", with({bad_first}, {}),
       "invalid atom relation 'source.b': first field must be atom_id: text"},
      {"duplicate", with({derived("x", {}), derived("x", {})}, {}), "duplicate relation declaration 'x'"},
      {"unknown", with({derived("h", {})}, {rule("h", {}, {rel("nope", {})})}),
       "relation 'nope' is referenced but not declared"},
      {"body arity", with({derived("h", {}), derived("q", {S::Int})}, {rule("h", {}, {rel("q", {V("a"), V("b")})})}),
       "rule head 'q' does not match the declared arity"},
      {"self negation",
       with({derived("h", {S::Int}), derived("q", {S::Int})},
            {rule("h", {V("x")}, {rel("q", {V("x")}), neg("h", {V("x")})})}),
       "unstratified negation cycle between h and h"},
      {"mutual negation",
       with({derived("a", {S::Int}), derived("b", {S::Int}), derived("q", {S::Int})},
            {rule("a", {V("x")}, {rel("q", {V("x")}), neg("b", {V("x")})}),
             rule("b", {V("x")}, {rel("q", {V("x")}), neg("a", {V("x")})})}),
       "relation dependency graph is cyclic after collapsing positive components"},
      {"aggregate cycle",
       with({derived("a", {S::Int}), derived("b", {S::Int})},
            {rule("a", {V("n")}, {assign("n", agg(OntologyAggregateOp::Count, "b", {W()}))}),
             rule("b", {V("x")}, {rel("a", {V("x")})})}),
       "aggregate cycle: a depends on aggregate over b"},
      {"atom head", with({atom_relation("source.a", {})}, {rule("source.a", {V("x")}, {})}),
       "invalid atom relation 'source.a': atom relations are mapper/runtime EDB inputs and cannot be rule heads"},
  };
  for (const auto& c : kCases) EXPECT_EQ(compile_error(c.program), c.want) << c.name;
  OntologyProgram two = with({derived("h", {})}, {rule("h", {}, {}), rule("h", {}, {})});
  EXPECT_EQ(compile_error(two, {EvaluatorRuleShape::Guarded}),
            "rule shape count 1 does not match program rule count 2");
}

TEST(Compile, LongChainsDoNotExhaustTheStack) {
  OntologyProgram p;
  const int n = 20000;
  for (int i = 0; i < n; ++i) p.relations.push_back(derived("r" + std::to_string(i), {S::Int}));
  for (int i = 1; i < n; ++i) {
    p.rules.push_back(rule("r" + std::to_string(i), {V("x")},
                           {neg("r" + std::to_string(i - 1), {V("x")}), cmp(V("x"), C::Eq, I(1))}));
  }
  const auto c = compile_ok(p);
  EXPECT_EQ(c.relation_strata.at("r19999"), 19999u);
}

}  // namespace
}  // namespace tesmar::shell::evaluator
