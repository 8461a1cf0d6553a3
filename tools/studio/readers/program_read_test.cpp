#include "studio/readers/program_read.hpp"

#include <gtest/gtest.h>

#include "shell/evaluator/ontology_json.hpp"

namespace tesmar::studio::readers {
namespace {

namespace ev = shell::evaluator;

Read<ev::OntologyProgram> read(std::string_view text, SnapshotSource source = SnapshotSource::BufferedEnvelope) {
  return json_read::read_text(text, [source](const Value& v) { return program_from_json(v, source); });
}

std::string error_of(std::string_view text, SnapshotSource source = SnapshotSource::BufferedEnvelope) {
  auto r = read(text, source);
  return r ? std::string("(accepted)") : r.error().text;
}

// A program holding one value of every record and choice.
ev::OntologyProgram every_form() {
  using T = ev::OntologyTerm;
  using L = ev::OntologyLiteral;
  ev::OntologyProgram p;
  p.relations.push_back({"booking.slot",
                         ev::OntologyRelationOrigin::Atom,
                         ev::OntologyRelationTrust::Provisional,
                         ev::OntologyRelationFunction::Action,
                         true,
                         false,
                         {{"slot", ev::OntologyScalarType::Timestamp}, {"count", ev::OntologyScalarType::Int}}});
  ev::OntologyRelationAtom head{"booked", {T::variable("S"), T::wildcard()}};
  ev::OntologyAggregateExpr count{ev::OntologyAggregateOp::Count, {"booking.slot", {T::variable("S")}, std::nullopt}};
  ev::OntologyAggregateExpr sum{ev::OntologyAggregateOp::Sum, {"booking.slot", {T::variable("S")}, "N"}};
  ev::OntologyAtomBuiltin builtin{T::variable("O"), "payload.slot", T::literal(L::of_text("x"))};
  std::vector<ev::OntologyClause> body{
      ev::OntologyRelationAtom{"booking.slot", {T::variable("S"), T::literal(L::of_integer(-9223372036854775807 - 1))}},
      builtin,
      ev::OntologyNegatedRelation{{"cancelled", {T::variable("S")}}},
      ev::OntologyNegatedAtomBuiltin{builtin},
      ev::OntologyAssignment{"N", ev::OntologyExpression(sum)},
      ev::OntologyAssignment{"H", ev::OntologyExpression(ev::OntologyHelperCall{"h", {T::variable("S")}})},
      ev::OntologyAssignment{"F", ev::OntologyExpression(T::literal(L::of_float("1.5")))},
      ev::OntologyAggregateComparison{count, ev::OntologyComparator::GtEq,
                                      ev::OntologyComparisonOperand(T::literal(L::of_boolean(true)))},
      ev::OntologyComparison{ev::OntologyComparisonOperand(T::variable("S")), ev::OntologyComparator::NotEq,
                             ev::OntologyComparisonOperand(ev::OntologyHelperCall{"now", {}})},
  };
  p.rules.push_back({ev::OntologyMutation::Retract, head, body});
  p.rules.push_back({std::nullopt, head, {ev::OntologyRelationAtom{"booked", {T::variable("S"), T::wildcard()}}}});
  p.invariants.push_back(
      {"no_double_booking", {"S"}, {ev::OntologyRelationAtom{"booked", {T::literal(L::of_timestamp("2026-04-03"))}}}});
  return p;
}

TEST(ProgramRead, ReadsEveryFormTheFrontEndWrites) {
  const ev::OntologyProgram p = every_form();
  const std::string text = ev::to_json(p);
  for (auto source : {SnapshotSource::BufferedEnvelope, SnapshotSource::ParsedAnswer}) {
    auto r = read(text, source);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, p);
  }
}

constexpr std::string_view kRelation =
    R"({"name":"r","origin":"atom","trust":"committed","function":"fact","mapper_populated":false,"runtime_metadata":false,"fields":[]})";

std::string program_with_rule(std::string_view rule) {
  return R"({"relations":[],"invariants":[],"rules":[)" + std::string(rule) + "]}";
}
std::string program_with_clause(std::string_view clause) {
  return program_with_rule(R"({"head":{"name":"h","terms":[]},"body":[)" + std::string(clause) + "]}");
}
std::string program_with_term(std::string_view term) {
  return program_with_clause(R"({"kind":"relation","name":"r","terms":[)" + std::string(term) + "]}");
}

TEST(ProgramRead, Tolerances) {
  struct Case {
    std::string text;
    std::string_view why;
  };
  const Case cases[] = {
      {program_with_rule(R"({"mutation":null,"head":{"name":"h","terms":[]},"body":[]})"), "null mutation"},
      {program_with_rule(R"({"mutation":{"assert":null},"head":["h",[]],"body":[]})"), "one-key choice, array atom"},
      {program_with_term(R"({"kind":"wildcard","name":5,"x":[1]})"), "keys beside a wildcard"},
      {program_with_term(R"(["variable","X"])"), "term as an array"},
      {program_with_term(R"({"value":{"value":"2","kind":"text"},"kind":"literal"})"), "literal value first"},
      {program_with_term(R"({"kind":"literal","value":["integer",3]})"), "literal as a pair"},
      {program_with_clause(R"({"extra":{"deep":[]},"name":"r","kind":"relation","terms":[]})"), "extra clause key"},
      {program_with_clause(R"({"kind":"assignment","variable":"V","expression":["term","variable","X"]})"),
       "term expression as an array"},
      {program_with_clause(
           R"({"kind":"assignment","variable":"V","expression":{"expression_kind":"aggregate","op":"min","source":{"relation":"r","terms":[]}}})"),
       "source without value_variable"},
      {R"({"relations":[)" + std::string(kRelation).substr(0, kRelation.size() - 1) +
           R"(,"unknown":1}],"rules":[],"invariants":[]})",
       "extra relation key"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), "(accepted)") << c.why;

  auto literal = read(program_with_term(R"({"value":{"value":"1.5","kind":"float"},"kind":"literal"})"));
  ASSERT_TRUE(literal);
  const auto& atom = std::get<ev::OntologyRelationAtom>(literal->rules[0].body[0]);
  EXPECT_EQ(atom.terms[0], ev::OntologyTerm::literal(ev::OntologyLiteral::of_float("1.5")));
  auto mutation = read(program_with_rule(R"({"mutation":"retract","head":{"name":"h","terms":[]},"body":[]})"));
  ASSERT_TRUE(mutation);
  EXPECT_EQ(mutation->rules[0].mutation, ev::OntologyMutation::Retract);
}

TEST(ProgramRead, RefusalsWithTheirMessages) {
  struct Case {
    std::string text;
    std::string_view want;
  };
  const Case cases[] = {
      {program_with_rule(R"({"mutation":"Retract","head":{"name":"h","terms":[]},"body":[]})"),
       "unknown variant `Retract`, expected `assert` or `retract`"},
      {program_with_clause(
           R"({"kind":"assignment","variable":"V","expression":{"expression_kind":"aggregate","op":"min","source":{"relation":"r"}}})"),
       "missing field `terms`"},
      {R"({"relations":[],"rules":[]})", "missing field `invariants`"},
      {R"({"relations":[{"origin":"atom"}],"rules":[],"invariants":[]})", "missing field `name`"},
      {program_with_clause(R"({"name":"r","terms":[]})"), "missing field `kind`"},
      {program_with_clause(R"({"kind":"negation"})"),
       "unknown variant `negation`, expected one of `relation`, `atom_builtin`, `negated_relation`, "
       "`negated_atom_builtin`, `assignment`, `aggregate_comparison`, `comparison`"},
      {program_with_clause(
           R"({"kind":"assignment","variable":"V","expression":{"expression_kind":"term","name":"X"}})"),
       "missing field `kind`"},
      {program_with_clause(R"({"kind":"assignment","variable":"V","expression":{"name":"X"}})"),
       "missing field `expression_kind`"},
      {program_with_clause(
           R"({"kind":"comparison","left":{"operand_kind":"aggregate"},"comparator":"eq","right":{"operand_kind":"term","kind":"wildcard"}})"),
       "unknown variant `aggregate`, expected `term` or `helper_call`"},
      {R"({"relations":[{"name":"r","origin":"atom","trust":"committed","function":"fact","mapper_populated":false,"runtime_metadata":false,"fields":[{"name":"f","ty":"integer"}]}],"rules":[],"invariants":[]})",
       "unknown variant `integer`, expected one of `text`, `int`, `float`, `bool`, `timestamp`"},
      {program_with_term(R"({"kind":"literal","value":{"kind":"int","value":1}})"),
       "unknown variant `int`, expected one of `text`, `integer`, `float`, `boolean`, `timestamp`"},
      {program_with_term(R"({"kind":"literal","value":{"kind":"float","value":1.5}})"),
       "invalid type: floating point `1.5`, expected a string"},
      {program_with_term(R"({"kind":"literal","value":{"kind":"integer","value":"1"}})"),
       "invalid type: string \"1\", expected i64"},
      {program_with_term(R"({"kind":"literal","value":{"kind":"integer","value":9223372036854775808}})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {program_with_term(R"({"kind":"literal","value":{"kind":"text"}})"), "missing field `value`"},
      {program_with_term(R"({"kind":"literal","value":{"value":"x"}})"), "missing field `kind`"},
      {program_with_term(R"({"kind":"literal","value":["text"]})"),
       "invalid length 1, expected adjacently tagged enum Literal"},
      {program_with_term(R"({"kind":"literal","value":["text","a","b"]})"),
       "invalid length 3, expected 2 elements in sequence"},
      {program_with_term(R"({"kind":"literal","value":5})"),
       "invalid type: integer `5`, expected adjacently tagged enum Literal"},
      {program_with_term(R"({"kind":"literal","value":{"kind":5,"value":1}})"),
       "invalid type: integer `5`, expected string or map"},
      {program_with_rule(R"({"head":["h"],"body":[]})"),
       "invalid length 1, expected struct RelationAtom with 2 elements"},
      {program_with_term("[]"), "missing field `kind`"},
      {program_with_term(R"(["variable"])"), "invalid length 0, expected struct variant Term::Variable with 1 element"},
      {program_with_term(R"(["variable","X","Y"])"), "invalid length 2, expected 1 element in sequence"},
      {program_with_term("true"), "invalid type: boolean `true`, expected internally tagged enum Term"},
      {program_with_term(R"({"kind":7})"), "invalid type: integer `7`, expected variant identifier"},
      {program_with_rule(R"({"mutation":{"assert":null,"retract":null},"head":["h",[]],"body":[]})"),
       "invalid value: map, expected map with a single key"},
      {program_with_rule(R"({"mutation":0,"head":["h",[]],"body":[]})"),
       "invalid type: integer `0`, expected string or map"},
      {R"({"relations":[{"name":"r","origin":"atom","trust":"committed","function":"fact","mapper_populated":"no","runtime_metadata":false,"fields":[]}],"rules":[],"invariants":[]})",
       "invalid type: string \"no\", expected a boolean"},
      {program_with_clause(R"({"kind":"relation","name":["x"],"terms":[]})"),
       "invalid type: sequence, expected a string"},
      {program_with_clause(R"({"kind":"relation","name":"r","terms":{}})"), "invalid type: map, expected a sequence"},
      {R"({"relations":[],"rules":[],"invariants":[],"relations":[]})", "duplicate field `relations`"},
      {"null", "invalid type: null, expected struct Program"},
      {R"([[],[]])", "invalid length 2, expected struct Program with 3 elements"},
      {program_with_rule(R"([null,["h",[]],[],1])"), "invalid length 4, expected 3 elements in sequence"},
      {program_with_clause(R"(["relation","r",[],1])"), "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

TEST(ProgramRead, AnOverLongRecordOutsideTaggedChoicesIsNamedByTheRoad) {
  const std::string rule = program_with_rule(R"([null,["h",[]],[],1])");
  EXPECT_EQ(error_of(rule, SnapshotSource::BufferedEnvelope), "invalid length 4, expected 3 elements in sequence");
  EXPECT_EQ(error_of(rule, SnapshotSource::ParsedAnswer), "invalid length 4, expected fewer elements in array");
  // Inside a tagged choice the count is named on both roads.
  const std::string clause = program_with_clause(R"(["relation","r",[],1])");
  EXPECT_EQ(error_of(clause, SnapshotSource::ParsedAnswer), "invalid length 3, expected 2 elements in sequence");
}

}  // namespace
}  // namespace tesmar::studio::readers
