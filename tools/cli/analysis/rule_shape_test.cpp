#include "cli/analysis/rule_shape.hpp"

#include <gtest/gtest.h>

#include "cli/analysis/test_support.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::rule_shape {
namespace {

using analysis::testing::load;

constexpr std::string_view kDecls =
    "relation h(x: int)\nrelation e1(a: int)\nrelation e2(a: int, b: int)\nrelation e3(a: int, b: int, c: int)\n";

struct Case {
  std::string_view name;
  std::string_view rule;
  std::string_view shape;
  std::string_view guard;  // "-" for null
};

const Case kCases[] = {
    {"only constraints", "rule h(1) :- 1 < 2, not e1(3).", "star_query", "-"},
    {"literals only", "rule h(1) :- e2(1, _).", "star_query", "-"},
    {"repeated variable", "rule h(x) :- e3(y, x, y).", "star_query", "y"},
    {"both common", "rule h(x) :- e2(x, y), e2(y, x).", "star_query", "x"},
    {"first of first atom", "rule h(x) :- e2(a, x), e2(x, a).", "star_query", "a"},
    {"guarded", "rule h(x) :- e2(x, y), e1(y), e1(x).", "guarded", "-"},
    {"no variables twice", "rule h(1) :- e1(1), e1(2).", "guarded", "-"},
    {"frontier", "rule h(x) :- e2(x, y), e2(x, u), e2(y, v).", "frontier_guarded", "-"},
    {"nothing shared", "rule h(x) :- e1(x), e1(y).", "acyclic_conjunctive", "-"},
    {"path", "rule h(x) :- e2(x, y), e2(y, z), e2(z, w), e2(w, v).", "acyclic_conjunctive", "-"},
    {"triangle", "rule h(x) :- e2(x, y), e2(y, z), e2(z, x).", "unconstrained", "-"},
    {"star plus island", "rule h(x) :- e2(x, a), e2(x, b), e2(x, c), e1(d).", "frontier_guarded", "-"},
    {"wildcards join nothing", "rule h(x) :- e2(x, _), e2(y, _).", "acyclic_conjunctive", "-"},
    {"negation does not join", "rule h(x) :- e2(x, y), e2(y, z), not e2(z, x).", "star_query", "y"},
};

TEST(RuleShapeClassifier, ShapeAndGuardVariable) {
  for (const auto& c : kCases) {
    auto program = load(std::string(kDecls) + std::string(c.rule));
    ASSERT_EQ(program.rules.size(), 1u) << c.name;
    auto result = classify_rule(program.rules[0], 0);
    EXPECT_EQ(shape_text(result.shape), c.shape) << c.name;
    EXPECT_EQ(result.guard_variable.value_or("-"), c.guard) << c.name;
  }
}

TEST(RuleShapeClassifier, AtomBuiltinJoinsThroughObservationAndValue) {
  lang::ir::Rule rule;
  rule.head = {"h", {lang::ir::Term::variable("v")}, {}};
  rule.body.push_back(lang::ir::AtomBuiltin{lang::ir::Term::variable("o"), "p", lang::ir::Term::variable("v"), {}});
  rule.body.push_back(lang::ir::RelationAtom{"e2", {lang::ir::Term::variable("v"), lang::ir::Term::variable("w")}, {}});
  rule.body.push_back(
      lang::ir::NegatedAtomBuiltin{{lang::ir::Term::variable("w"), "q", lang::ir::Term::variable("z"), {}}, {}});
  auto result = classify_rule(rule, 4);
  EXPECT_EQ(result.shape, RuleShape::StarQuery);
  EXPECT_EQ(result.guard_variable, "v");
  EXPECT_EQ(result.rule_index, 4u);

  lang::ir::Rule empty_body;
  empty_body.head = {"h", {lang::ir::Term::literal(lang::ir::Literal::of_integer(1))}, {}};
  auto empty = classify_rule(empty_body, 0);
  EXPECT_EQ(empty.shape, RuleShape::StarQuery);
  EXPECT_FALSE(empty.guard_variable.has_value());
}

TEST(RuleShapeClassifier, ProgramReportJsonAndCounts) {
  auto program = load(std::string(kDecls) +
                      "rule h(x) :- e1(x).\nrule h(x) :- e2(x, y), e2(y, z), e2(z, x).\nrule h(x) :- e1(x), e1(y).");
  auto report = classify_program(program);
  EXPECT_EQ(
      to_json(report),
      R"({"classifications":[)"
      R"({"rule_index":0,"head_relation":"h","shape":"star_query","guard_variable":"x","span":{"source_id":"ontology/test.dh","start":{"offset":103,"line":5,"column":1},"end":{"offset":122,"line":5,"column":20}}},)"
      R"({"rule_index":1,"head_relation":"h","shape":"unconstrained","guard_variable":null,"span":{"source_id":"ontology/test.dh","start":{"offset":123,"line":6,"column":1},"end":{"offset":165,"line":6,"column":43}}},)"
      R"({"rule_index":2,"head_relation":"h","shape":"acyclic_conjunctive","guard_variable":null,"span":{"source_id":"ontology/test.dh","start":{"offset":166,"line":7,"column":1},"end":{"offset":192,"line":7,"column":27}}}],)"
      R"("summary":{"total_rules":3,"star_query_count":1,"guarded_count":0,"frontier_guarded_count":0,"acyclic_conjunctive_count":1,"unconstrained_count":1}})");
  auto back = report_from_json(to_json(report, json::Layout::Pretty));
  ASSERT_TRUE(back.has_value()) << json::message(back.error());
  EXPECT_EQ(*back, report);
  EXPECT_EQ(rule_shapes(report),
            (std::vector<RuleShape>{RuleShape::StarQuery, RuleShape::Unconstrained, RuleShape::AcyclicConjunctive}));

  auto empty = classify_program({});
  EXPECT_EQ(to_json(empty),
            R"({"classifications":[],"summary":{"total_rules":0,"star_query_count":0,"guarded_count":0,)"
            R"("frontier_guarded_count":0,"acyclic_conjunctive_count":0,"unconstrained_count":0}})");
}

TEST(RuleShapeClassifier, ReadingChecksShapeAndKeys) {
  constexpr std::string_view kSpan =
      R"("span":{"source_id":"a","start":{"offset":0,"line":1,"column":1},"end":{"offset":1,"line":1,"column":2}})";
  auto read = [&](std::string_view middle) {
    auto tree = json::parse("{" + std::string(middle) + std::string(kSpan) + "}");
    if (!tree) return json::message(tree.error());
    auto r = classification_from_json_value(*tree);
    return r ? std::string(r->guard_variable ? "guard " + *r->guard_variable : "no guard") : json::message(r.error());
  };
  EXPECT_EQ(read(R"("rule_index":0,"head_relation":"h","shape":"guarded",)"), "no guard");
  EXPECT_EQ(read(R"("rule_index":0,"head_relation":"h","shape":"star_query","guard_variable":"x","extra":1,)"),
            "guard x");
  EXPECT_EQ(read(R"("rule_index":0,"head_relation":"h","shape":"round",)"),
            "unknown variant `round`, expected one of `star_query`, `guarded`, `frontier_guarded`, "
            "`acyclic_conjunctive`, `unconstrained`");
  EXPECT_EQ(read(R"("head_relation":"h","shape":"guarded",)"), "missing field `rule_index`");
}

}  // namespace
}  // namespace tesmar::cli::rule_shape
