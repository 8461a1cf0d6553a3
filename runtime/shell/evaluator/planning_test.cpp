#include "shell/evaluator/planning.hpp"

#include <gtest/gtest.h>

#include "shell/evaluator/ontology_json.hpp"
#include "shell/evaluator/test_support.hpp"

namespace tesmar::shell::evaluator {
namespace {

using namespace testing;
using C = OntologyComparator;

std::vector<std::string> texts(const std::vector<OntologyClause>& body) {
  std::vector<std::string> out;
  for (const auto& c : body) out.push_back(to_json(c));
  return out;
}

struct PlanCase {
  std::string_view name;
  std::vector<OntologyClause> body;
  std::vector<std::size_t> want;  // input positions in planned order
};

TEST(Planning, PlanBodyOrdersByReadiness) {
  const PlanCase kCases[] = {
      {"negation before its binder", {neg("n", {V("x")}), rel("p", {V("x")})}, {1, 0}},
      {"comparison moves after the last binder",
       {cmp(V("x"), C::Lt, V("y")), rel("p", {V("x")}), rel("q", {V("y")}), rel("r", {V("z")})},
       {1, 2, 0, 3}},
      {"bound comparison keeps its place",
       {rel("p", {V("x")}), cmp(V("x"), C::Gt, I(1)), rel("q", {V("y")})},
       {0, 1, 2}},
      {"never ready stays", {cmp(V("u"), C::Eq, I(1))}, {0}},
      {"aggregate binds groups, not the value",
       {cmp(V("v"), C::Eq, I(1)), cmp(V("g"), C::Eq, I(1)),
        assign("t", agg(OntologyAggregateOp::Sum, "q", {V("g"), V("v")}, "v"))},
       {2, 1, 0}},
      {"empty", {}, {}},
  };
  for (const auto& c : kCases) {
    std::vector<OntologyClause> want;
    for (std::size_t i : c.want) want.push_back(c.body[i]);
    EXPECT_EQ(texts(plan_body(c.body)), texts(want)) << c.name;
  }
}

TEST(Planning, BoundAndNeededVariables) {
  const OntologyClause a = assign("t", agg(OntologyAggregateOp::Count, "q", {V("g"), W(), V("v")}, "v"));
  EXPECT_EQ(clause_bound_vars(a), (BoundSet{"g", "t"}));
  EXPECT_TRUE(clause_is_ready(a, {}));
  const OntologyClause h = assign("h", OntologyHelperCall{"helper.f", {V("a"), I(2)}});
  EXPECT_EQ(clause_needed_vars(h), (BoundSet{"a"}));
  EXPECT_EQ(ordered_variables_in_terms({V("y"), V("x"), V("y"), W()}), (std::vector<std::string>{"y", "x"}));
}

struct ShapeCase {
  std::string_view name;
  std::vector<OntologyClause> body;
  EvaluatorRuleShape shape;
  CompiledRulePlan want;
};

TEST(Planning, ShapePlans) {
  const ShapeCase kCases[] = {
      {"empty star", {}, EvaluatorRuleShape::StarQuery, UnplannedPlan{}},
      {"empty guarded", {}, EvaluatorRuleShape::Guarded, UnplannedPlan{}},
      {"star without shared", {rel("p", {V("a")}), rel("q", {V("b")})}, EvaluatorRuleShape::StarQuery, UnplannedPlan{}},
      {"star key x",
       {rel("p", {V("x"), V("y")}), rel("q", {V("y"), V("x")})},
       EvaluatorRuleShape::StarQuery,
       StarQueryPlan{"x", {0, 1}}},
      {"guarded none", {rel("p", {V("a")}), rel("q", {V("b")})}, EvaluatorRuleShape::Guarded, UnplannedPlan{}},
      {"guard at 1",
       {rel("p", {V("a")}), rel("g", {V("a"), V("b")}), rel("q", {V("b")}), cmp(V("a"), C::Lt, V("b"))},
       EvaluatorRuleShape::Guarded,
       GuardedPlan{{0, 2, 3}, 1}},
      {"other shapes", {rel("p", {V("x")})}, EvaluatorRuleShape::Unconstrained, UnplannedPlan{}},
  };
  for (const auto& c : kCases) EXPECT_EQ(shape_plan(c.body, c.shape), c.want) << c.name;
}

}  // namespace
}  // namespace tesmar::shell::evaluator
