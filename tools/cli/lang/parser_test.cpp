#include "cli/lang/parser.hpp"

#include <gtest/gtest.h>

#include "cli/lang/test_support.hpp"

namespace tesmar::cli::lang::parser {
namespace {

using diagnostics::Position;
using testing::brief;

std::string parse_error(std::string_view source) {
  auto program = parse("t.dh", source);
  if (program) return "ok";
  return brief(program.error());
}

struct Case {
  std::string_view input;
  std::string_view want;
};

// One row per parser diagnostic, plus the edge cases whose reading matters.
const Case kErrors[] = {
    // statements and declarations
    {"relation a(x: int).", "E1001 1:19 expected a statement"},
    {"atom rel(x: text)",
     "E1002 1:1 unexpected statement 'atom'; .dh V1 only allows atom relation, relation, rule, and invariant"},
    {"Rule a(x) :- b(x).",
     "E1002 1:1 unexpected statement 'Rule'; .dh V1 only allows atom relation, relation, rule, and invariant"},
    {"relation a(x:)", "E1003 1:14 expected a scalar type"},
    {"relation a(x: integer)", "E1004 1:15 unsupported scalar type 'integer'"},
    {"relation a(x: Int)", "E1004 1:15 unsupported scalar type 'Int'"},
    {"relation a x: int)", "E1005 1:12 expected '(' after relation name"},
    {"relation a(x: int", "E1006 1:18 expected ')' after relation declaration"},
    {"relation a(x: int y: int)", "E1006 1:19 expected ')' after relation declaration"},
    {"relation a(x: int,)", "E1007 1:19 expected field name"},
    {"relation a(x int)", "E1008 1:14 expected ':' after field name"},
    {"rule a(x) b(x).", "E1009 1:11 expected ':-' after rule head"},
    {"rule a(x) :- b(x)", "E1010 1:18 expected '.' after rule body"},
    {"rule a(x) :- b(x) c(x).", "E1010 1:19 expected '.' after rule body"},
    {"invariant (x) :- b(x).", "E1011 1:11 expected invariant name"},
    {"invariant i x :- b(x).", "E1012 1:13 expected '(' after invariant name"},
    {"invariant i(x, 1) :- b(x).", "E1013 1:16 expected invariant parameter"},
    {"invariant i(x :- b(x).", "E1014 1:15 expected ')' after invariant head"},
    {"invariant i(x) b(x).", "E1015 1:16 expected ':-' after invariant head"},
    {"invariant i(x) :- b(x)", "E1016 1:23 expected '.' after invariant body"},
    {"rule a(_) :- b(_).", "E1024 1:8 rule heads cannot contain wildcards"},
    {"rule a x :- b(x).", "E1025 1:8 expected '(' after relation name"},
    {"rule a.(x) :- b(x).", "E1037 1:8 expected relation name segment after '.'"},
    {"relation 1(x: int)", "- 1:10 expected relation name"},
    {"rule assert(x) :- b(x).", "- 1:12 expected relation name"},
    {"rule a(x :- b(x).", "- 1:10 expected ')' after rule head"},
    // bodies
    {"rule a(x) :- .", "E1038 1:14 expected a term"},
    {"rule a(x) :- b(x), .", "E1038 1:20 expected a term"},
    {"rule a(x) :- x.", "E1017 1:14 expected a relation atom, assignment, or comparison in rule body"},
    {"rule a(x) :- a.b == 1.", "E1017 1:14 expected a relation atom, assignment, or comparison in rule body"},
    {"rule a(x) :- helper.f(x).", "E1018 1:14 helper calls must appear in assignments or comparisons"},
    {"rule a(x) :- count b(x).", "E1019 1:14 aggregate expressions in clause position must be compared"},
    {"rule a(x) :- sum p(x, v), y = 1.", "E1019 1:14 aggregate expressions in clause position must be compared"},
    {"rule a(x) :- count b x) > 1.", "E1021 1:22 expected '(' after aggregate relation"},
    {"rule a(x) :- count b(x > 1.", "E1022 1:24 expected ')' after aggregate source"},
    {"rule a(x) :- count < 3.", "- 1:20 expected relation name"},
    {"rule a(x) :- not x, p(y).", "E1025 1:19 expected '(' after relation name"},
    {"rule a(x) :- not 1.", "- 1:18 expected relation name"},
    {"rule a(x) :- b(x.", "E1026 1:17 expected ')' after relation atom"},
    {"rule a(x) :- b(x,).", "E1038 1:18 expected a term"},
    {"rule a(x) :- y = helper.f x.", "E1032 1:27 expected '(' after helper name"},
    {"rule a(x) :- y = helper.f(x.", "E1033 1:28 expected ')' after helper call"},
    {"rule a(x) :- y = helper.f.(x).", "E1032 1:26 expected '(' after helper name"},
    {"rule a(x) :- y = helper.1(x).", "E1036 1:25 expected helper name segment"},
    {"rule a(x) :- b(timestamp, x).", "ok"},
    {"rule a(x) :- b(timestamp x).", "E1026 1:26 expected ')' after relation atom"},
    {"rule a(x) :- b(timestamp(1)).",
     "E1038 1:26 timestamp literal expects a quoted canonical UTC millisecond timestamp"},
    {"rule a(x) :- b(timestamp(\"2024-01-02T03:04:05Z\")).",
     "E1038 1:26 timestamp '2024-01-02T03:04:05Z' must use canonical UTC millisecond form YYYY-MM-DDTHH:MM:SS.mmmZ"},
    {"rule a(x) :- b(timestamp(\"2024-13-02T03:04:05.000Z\")).",
     "E1038 1:26 invalid month in '2024-13-02T03:04:05.000Z'"},
    {"rule a(x) :- b(timestamp(\"\")).", "E1038 1:26 timestamp must not be blank"},
    {"rule a(x) :- b(timestamp(\"2024-01-02T03:04:05.006Z\" x).", "E1006 1:53 expected ')' after timestamp literal"},
    {"rule a(x) :- b(9223372036854775807).", "ok"},
    {"rule a(x) :- b(-9223372036854775808).", "ok"},
    {"rule a(x) :- b(9223372036854775808).", "E1039 1:16 invalid integer literal '9223372036854775808'"},
    {"rule a(x) :- b(-9223372036854775809).", "E1039 1:16 invalid integer literal '-9223372036854775809'"},
    {"rule a(x) :- b(x), 'q'.", "E0002 1:20 unexpected character '\\''"},
    // accepted forms
    {"", "ok"},
    {"-- only a comment\n", "ok"},
    {"relation a.b(x: int)\nrule a.b(1) :- c(1).", "ok"},
    {"relation a()\nrule a() :- b(1).\ninvariant i() :- b(1).", "ok"},
    {"rule a(x) :- x = 5, x == 5, x < y, helper.f(x) > 0.", "ok"},
    {"rule a(x) :- count = 3.", "ok"},
    {"rule a(x) :- helper = 3, helper < 4.", "ok"},
};

TEST(Parser, Diagnostics) {
  for (const auto& c : kErrors) EXPECT_EQ(parse_error(c.input), c.want) << c.input;
}

ir::Program parse_ok(std::string_view source) {
  auto program = parse("t.dh", source);
  EXPECT_TRUE(program.has_value()) << (program ? "" : brief(program.error()));
  return program ? *program : ir::Program{};
}

TEST(Parser, DeclarationsAndClassification) {
  const auto p = parse_ok(
      "atom relation candidate.x(atom_id: text)\n"
      "relation proposal.y(a: int, b: float)\n"
      "relation a . b . c(t: timestamp, f: bool)\n");
  ASSERT_EQ(p.relations.size(), 3u);
  EXPECT_EQ(p.relations[0].origin, ir::RelationOrigin::Atom);
  EXPECT_EQ(p.relations[0].trust, ir::RelationTrust::Provisional);
  EXPECT_TRUE(p.relations[0].mapper_populated);
  EXPECT_EQ(p.relations[0].span.start, (Position{0, 1, 1}));
  EXPECT_EQ(p.relations[0].span.end.column, 41u);
  EXPECT_EQ(p.relations[1].function, ir::RelationFunction::Action);
  EXPECT_EQ(p.relations[1].fields[1].ty, ir::ScalarType::Float);
  EXPECT_EQ(p.relations[1].fields[1].span.start.column, 29u);
  EXPECT_EQ(p.relations[1].fields[1].span.end.column, 37u);
  EXPECT_EQ(p.relations[2].name, "a.b.c");
}

TEST(Parser, RuleSpansAndMutation) {
  const auto p = parse_ok("rule assert a(x) :- b(x).\nrule a(x) :- b(x).");
  ASSERT_EQ(p.rules.size(), 2u);
  EXPECT_EQ(p.rules[0].mutation, ir::Mutation::Assert);
  EXPECT_EQ(p.rules[0].head.span.start.column, 13u);
  EXPECT_FALSE(p.rules[1].mutation.has_value());
  EXPECT_EQ(p.rules[1].span.start, (Position{26, 2, 1}));
  EXPECT_EQ(p.rules[1].span.end, (Position{44, 2, 19}));
  EXPECT_EQ(p.rules[1].head.span.end.column, 10u);
}

TEST(Parser, ClauseKinds) {
  const auto p = parse_ok(
      "rule h(x) :- not p(x), x = 5, count orders.placed(c, a) >= 3, helper.f(x) > 0, a.b.c(x), atom(o, \"p\", v), "
      "x != y, t = sum p(x, v), y = 1.");
  ASSERT_EQ(p.rules.size(), 1u);
  const auto& body = p.rules[0].body;
  ASSERT_EQ(body.size(), 9u);
  EXPECT_TRUE(std::holds_alternative<ir::NegatedRelation>(body[0]));
  EXPECT_TRUE(std::holds_alternative<ir::Assignment>(body[1]));
  const auto& agg = std::get<ir::AggregateComparison>(body[2]);
  EXPECT_EQ(agg.left.source.relation, "orders.placed");
  EXPECT_FALSE(agg.left.source.value_variable.has_value());
  EXPECT_EQ(agg.comparator, ir::Comparator::GtEq);
  EXPECT_TRUE(std::holds_alternative<ir::HelperCall>(std::get<ir::Comparison>(body[3]).left));
  EXPECT_EQ(std::get<ir::RelationAtom>(body[4]).name, "a.b.c");
  EXPECT_EQ(std::get<ir::RelationAtom>(body[5]).name, "atom");
  EXPECT_EQ(std::get<ir::Comparison>(body[6]).comparator, ir::Comparator::NotEq);
  const auto& sum = std::get<ir::AggregateExpr>(std::get<ir::Assignment>(body[7]).expression);
  EXPECT_FALSE(sum.source.value_variable.has_value());
  EXPECT_EQ(std::get<ir::Assignment>(body[8]).variable, "y");
}

TEST(Parser, AggregateValueVariable) {
  const auto p = parse_ok(
      "rule h(x) :- count orders.placed(c, a), n >= 3.\n"
      "rule h(x) :- sum p(x, v), v > 10.\n"
      "rule h(x) :- t = max p(x, v), v.\n"
      "rule h(x) :- t = max p(x, v), v.\nrule g(y) :- q(y).");
  ASSERT_EQ(p.rules.size(), 5u);
  const auto& first = std::get<ir::AggregateComparison>(p.rules[0].body[0]);
  EXPECT_EQ(first.left.source.value_variable, "n");
  EXPECT_EQ(first.left.source.span.start.column, 20u);
  EXPECT_EQ(first.left.source.span.end.column, 42u);
  EXPECT_EQ(first.left.span.start.column, 14u);
  EXPECT_EQ(std::get<ir::AggregateComparison>(p.rules[1].body[0]).left.source.value_variable, "v");
  EXPECT_EQ(std::get<ir::AggregateExpr>(std::get<ir::Assignment>(p.rules[2].body[0]).expression).source.value_variable,
            "v");
  // "v" followed by "." and then "rule g(" would end the rule at the dot: v is still the value variable.
  EXPECT_EQ(std::get<ir::AggregateExpr>(std::get<ir::Assignment>(p.rules[3].body[0]).expression).source.value_variable,
            "v");
  // A "." followed by a name and "(" means the comma separates clauses and v starts a dotted name.
  EXPECT_EQ(parse_error("rule h(x) :- t = max p(x, v), v.w(x)."), "ok");
}

TEST(Parser, Terms) {
  const auto p = parse_ok(
      "rule h(x) :- p(_, _x, true, True, 1.50, \"s\", timestamp(\"2024-01-02T03:04:05.006Z\"), timestamp, -7).");
  const auto& terms = std::get<ir::RelationAtom>(p.rules[0].body[0]).terms;
  ASSERT_EQ(terms.size(), 9u);
  EXPECT_EQ(terms[0].kind, ir::TermKind::Wildcard);
  EXPECT_EQ(terms[1].kind, ir::TermKind::Variable);
  EXPECT_EQ(terms[2].value, ir::Literal::of_boolean(true));
  EXPECT_EQ(terms[3].name, "True");
  EXPECT_EQ(terms[4].value, ir::Literal::of_float("1.50"));
  EXPECT_EQ(terms[5].value, ir::Literal::of_text("s"));
  EXPECT_EQ(terms[6].value, ir::Literal::of_timestamp("2024-01-02T03:04:05.006Z"));
  EXPECT_EQ(terms[6].span.start.column, 46u);
  EXPECT_EQ(terms[6].span.end.column, 83u);
  EXPECT_EQ(terms[7].name, "timestamp");
  EXPECT_EQ(terms[8].value, ir::Literal::of_integer(-7));
}

TEST(Parser, HelperNames) {
  const auto p = parse_ok("rule h(x) :- y = helper.f.g(x), helper.pricing.quote() < 3.");
  EXPECT_EQ(std::get<ir::HelperCall>(std::get<ir::Assignment>(p.rules[0].body[0]).expression).name, "helper.f.g");
  const auto& call = std::get<ir::HelperCall>(std::get<ir::Comparison>(p.rules[0].body[1]).left);
  EXPECT_EQ(call.name, "helper.pricing.quote");
  EXPECT_TRUE(call.arguments.empty());
}

TEST(Parser, DeepNestingIsRefusedWithoutRecursion) {
  const std::string deep = "rule a(x) :- b(" + std::string(10000, '(') + "x" + std::string(10000, ')') + ").";
  EXPECT_EQ(parse_error(deep), "E1038 1:16 expected a term");
  std::string long_body = "rule a(x) :- b(x)";
  for (int i = 0; i < 100000; ++i) long_body += ", x < 1";
  long_body += ".";
  EXPECT_EQ(parse_error(long_body), "ok");
}

}  // namespace
}  // namespace tesmar::cli::lang::parser
