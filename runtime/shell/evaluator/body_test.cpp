#include "shell/evaluator/body.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "shell/evaluator/seeded.hpp"
#include "shell/evaluator/test_support.hpp"

namespace tesmar::shell::evaluator {
namespace {

using namespace testing;
using CV = CanonicalValue;
using C = OntologyComparator;
using A = OntologyAggregateOp;

RelationTuples tuples(std::vector<Tuple> list) {
  RelationTuples out;
  for (auto& t : list) out.emplace(tuple_key(t), std::move(t));
  return out;
}

struct Fixture {
  RelationValues values;
  AtomIndex atoms;
  AtomRowOccurrences occurrences;
  EmptyHelperRegistry helpers;
  BodyContext context() const { return {"r", values, atoms, occurrences, helpers}; }
};

std::vector<std::string> bindings_of(const std::vector<EvalRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    core::json::Writer w;
    write_json(w, row.bindings);
    out.push_back(w.take_text());
  }
  return out;
}

TEST(Body, JoinsInTupleKeyOrder) {
  Fixture f;
  f.values["p"] = tuples({{CV(1), CV(3)}, {CV(1), CV(2)}});
  f.values["q"] = tuples({{CV(2), CV(4)}, {CV(3), CV(5)}});
  auto rows = evaluate_body_rows(f.context(), {rel("p", {V("x"), V("y")}), rel("q", {V("y"), V("z")})});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(bindings_of(*rows), (std::vector<std::string>{R"({"x":1,"y":2,"z":4})", R"({"x":1,"y":3,"z":5})"}));
  EXPECT_EQ((*rows)[0].clause_witnesses.size(), 2u);
  EXPECT_EQ((*rows)[0].clause_witnesses[1].clause_ordinal, 1u);
  // An empty body gives one empty row; an empty first relation stops before a missing one.
  EXPECT_EQ(evaluate_body_rows(f.context(), {})->size(), 1u);
  f.values["e"];
  EXPECT_TRUE(evaluate_body_rows(f.context(), {rel("e", {}), rel("missing", {})})->empty());
  EXPECT_EQ(message(evaluate_body_rows(f.context(), {rel("missing", {})}).error()),
            "rule 'r' references relation 'missing' that is not materialized");
}

TEST(Body, IndexedJoinsGiveTheRowsOfAFullScan) {
  Fixture f;
  std::vector<Tuple> p;
  std::vector<Tuple> q;
  for (int i = 0; i < 40; ++i) {
    p.push_back({CV(i % 7), CV(i)});
    q.push_back({CV(i), CV("v" + std::to_string(i % 3))});
  }
  q.push_back({CV(0.0), CV("zero")});
  q.push_back({CV(-0.0), CV("negative zero")});
  p.push_back({CV(-0.0), CV(-0.0)});
  f.values["p"] = tuples(p);
  f.values["q"] = tuples(q);
  const std::vector<OntologyClause> body{rel("p", {V("k"), V("x")}), rel("q", {V("x"), V("s")}),
                                         neg("q", {V("k"), OntologyTerm::literal(OntologyLiteral::of_text("v1"))}),
                                         assign("n", agg(A::Count, "q", {V("k"), W()})),
                                         assign("m", agg(A::Count, "q", {V("x"), V("s")}))};
  auto scanned = evaluate_body_rows(f.context(), body);
  JoinIndexes indexes;
  BodyContext indexed = f.context();
  indexed.indexes = &indexes;
  auto narrowed = evaluate_body_rows(indexed, body);
  ASSERT_TRUE(scanned.has_value() && narrowed.has_value());
  EXPECT_EQ(bindings_of(*narrowed), bindings_of(*scanned));
  EXPECT_FALSE(indexes.positions.empty());
  // -0.0 joins both zeros, as value equality has it.
  std::size_t zeros = 0;
  for (const auto& row : *narrowed)
    zeros += row.bindings.at("x") == CV(0.0) && row.bindings.at("x").kind() == CV::Kind::Float;
  EXPECT_EQ(zeros, 2u);
}

TEST(Body, NegationPatternsAndIds) {
  Fixture f;
  f.values["p"] = tuples({{CV(1)}, {CV(2)}});
  f.values["n"] = tuples({{CV(2), CV("a")}, {CV(3), CV("b"), CV("c")}});
  auto rows = evaluate_body_rows(f.context(), {rel("p", {V("x")}), neg("n", {V("x"), W()})});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(bindings_of(*rows), (std::vector<std::string>{R"({"x":1})"}));
  const auto& witness = std::get<NegatedRelationWitness>((*rows)[0].clause_witnesses[1].detail);
  EXPECT_EQ(witness.pattern,
            (std::vector<ProvenancePatternValue>{ProvenancePatternValue::exact(CV(1)), ProvenancePatternValue::any()}));
  EXPECT_EQ(witness.negation_id,
            hash_bytes("negation", R"(["n",[{"pattern_kind":"exact","value":1},{"pattern_kind":"any"}]])"));
  EXPECT_EQ(message(evaluate_negated_relation_clause(f.context(), 0, {}, {{"missing", {}}}).error()),
            "rule 'r' references relation 'missing' that is not materialized");
}

TEST(Body, AggregateEdgeCases) {
  Fixture f;
  const auto max = std::numeric_limits<std::int64_t>::max();
  f.values["q"] = tuples({{CV("x"), CV(5)}, {CV("y"), CV(5)}});
  f.values["big"] = tuples({{CV(max)}, {CV(1)}});
  f.values["mixed"] = tuples({{CV("a"), CV(3)}, {CV("b"), CV(1.0)}, {CV("c"), CV(1)}});
  f.values["groups"] = tuples({{CV(2)}, {CV(10)}});
  f.values["text"] = tuples({{CV("s")}});
  f.values["empty"];
  struct Case {
    std::string_view name;
    OntologyAggregateExpr aggregate;
    std::vector<std::string> want;  // value texts per group, or the error
  };
  const Case kCases[] = {
      {"sum over wildcard groups", agg(A::Sum, "q", {W(), V("v")}, "v"), {"10"}},
      {"sum by group", agg(A::Sum, "q", {V("k"), V("v")}, "v"), {"5", "5"}},
      {"sum saturates", agg(A::Sum, "big", {V("v")}, "v"), {std::to_string(max)}},
      {"min keeps first equal", agg(A::Min, "mixed", {W(), V("v")}, "v"), {"1.0"}},
      {"max", agg(A::Max, "mixed", {W(), V("v")}, "v"), {"3"}},
      {"groups by json text", agg(A::Count, "groups", {V("g")}), {"1", "1"}},
      {"count of nothing", agg(A::Count, "empty", {}), {"0"}},
      {"sum of nothing", agg(A::Sum, "empty", {V("v")}, "v"), {}},
      {"count with unbound group", agg(A::Count, "empty", {V("g")}), {}},
      {"sum of text", agg(A::Sum, "text", {V("v")}, "v"), {"rule 'r' expected numeric values in aggregate 'text'"}},
      {"min without value", agg(A::Min, "q", {W(), W()}), {"rule 'r' has an invalid aggregate over 'q'"}},
      {"missing", agg(A::Count, "nope", {}), {"rule 'r' references relation 'nope' that is not materialized"}},
  };
  for (const auto& c : kCases) {
    auto rows = evaluate_aggregate_rows("r", 4, EvalRow{}, c.aggregate, f.values, f.occurrences);
    std::vector<std::string> got;
    if (!rows) {
      got.push_back(message(rows.error()));
    } else {
      for (const auto& row : *rows) got.push_back(row.value.to_json());
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  auto groups = evaluate_aggregate_rows("r", 4, EvalRow{}, agg(A::Count, "groups", {V("g")}), f.values, f.occurrences);
  EXPECT_EQ((*groups)[0].row.bindings.at("g"), CV(10));
  const auto& witness = std::get<AggregateWitness>((*groups)[0].witness.detail);
  EXPECT_EQ((*groups)[0].witness.clause_ordinal, 4u);
  EXPECT_EQ(witness.contributing_fact_ids, (std::vector<std::string>{fact_id("groups", {CV(10)})}));
}

TEST(Body, AssignmentsAndComparisons) {
  Fixture f;
  EvalRow bound;
  bound.bindings.emplace("x", CV(2));
  auto kept = evaluate_assignment_clause(f.context(), 0, {bound}, {"x", OntologyExpression{I(2)}});
  EXPECT_EQ(kept->size(), 1u);
  EXPECT_TRUE((*kept)[0].clause_witnesses.empty());
  EXPECT_TRUE(evaluate_assignment_clause(f.context(), 0, {bound}, {"x", OntologyExpression{I(3)}})->empty());
  auto helper = evaluate_assignment_clause(f.context(), 0, {bound},
                                           {"y", OntologyExpression{OntologyHelperCall{"helper.x", {}}}});
  EXPECT_EQ(message(helper.error()), "helper 'helper.x' is not registered");
  auto compared = evaluate_comparison_clause(
      f.context(), {bound}, {V("x"), C::LtEq, OntologyTerm::literal(OntologyLiteral::of_float("2.0"))});
  EXPECT_EQ(compared->size(), 1u);
}

TEST(Seeded, SeedsAndStarQueries) {
  const Bindings b{{"y", CV(7)}};
  auto seed = relation_lookup_seed(b, {I(1), V("y")}, std::nullopt);
  ASSERT_TRUE(seed.has_value() && seed->has_value());
  EXPECT_EQ((*seed)->first, 1u);
  auto literal = relation_lookup_seed({}, {W(), I(1)}, std::nullopt);
  EXPECT_EQ((*literal)->first, 1u);
  auto bad = relation_lookup_seed({}, {OntologyTerm::literal(OntologyLiteral::of_float("x"))}, std::nullopt);
  EXPECT_EQ(message(bad.error()), "rule 'literal' cannot compare the provided values");

  Fixture f;
  f.values["p"] = tuples({{CV(1), CV("a")}, {CV(1), CV("b")}, {CV(2), CV("c")}});
  f.values["q"] = tuples({{CV(1)}, {CV(2)}});
  f.values["empty"];
  const std::vector<OntologyClause> body{rel("p", {V("x"), V("y")}), rel("q", {V("x")})};
  auto rows = evaluate_seeded_rows(f.context(), body, StarQueryPlan{"x", {0, 1}});
  ASSERT_TRUE(rows.has_value());
  // q is smaller, so it seeds: its witness comes first, each key value once.
  EXPECT_EQ(bindings_of(*rows),
            (std::vector<std::string>{R"({"x":1,"y":"a"})", R"({"x":1,"y":"b"})", R"({"x":2,"y":"c"})"}));
  EXPECT_EQ((*rows)[0].clause_witnesses[0].clause_ordinal, 1u);
  const std::vector<OntologyClause> with_empty{rel("p", {V("x"), V("y")}), rel("empty", {V("x")}),
                                               rel("nope", {V("x")})};
  EXPECT_TRUE(evaluate_seeded_rows(f.context(), with_empty, StarQueryPlan{"x", {0, 1, 2}})->empty());
  auto guarded =
      evaluate_seeded_rows(f.context(), {rel("empty", {V("x")}), rel("nope", {V("x")})}, GuardedPlan{{1}, 0});
  EXPECT_TRUE(guarded->empty());
}

}  // namespace
}  // namespace tesmar::shell::evaluator
