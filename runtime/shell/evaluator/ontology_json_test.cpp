#include "shell/evaluator/ontology_json.hpp"

#include <gtest/gtest.h>

#include "shell/evaluator/test_support.hpp"

namespace tesmar::shell::evaluator {
namespace {

using testing::program_ok;
using testing::read_testdata;

TEST(OntologyJson, EmptyProgram) {
  const auto program = program_ok(R"({"relations":[],"rules":[],"invariants":[]})");
  EXPECT_EQ(program, OntologyProgram{});
  EXPECT_EQ(to_json(program), R"({"relations":[],"rules":[],"invariants":[]})");
}

TEST(OntologyJson, EveryFormReadsAndWritesBackStably) {
  const auto program = program_ok(read_testdata("every_form.json"));
  ASSERT_EQ(program.rules.size(), 2u);
  ASSERT_EQ(program.rules[0].body.size(), 9u);
  EXPECT_EQ(program.rules[1].mutation, OntologyMutation::Retract);
  EXPECT_EQ(program.invariants[1].parameters.size(), 0u);
  const std::string first = to_json(program);
  const auto again = program_ok(first);
  EXPECT_EQ(again, program);
  EXPECT_EQ(to_json(again), first);
  // A copy shares nothing with its source.
  OntologyProgram copy = program;
  copy.rules[0].body.clear();
  EXPECT_EQ(program.rules[0].body.size(), 9u);
}

TEST(OntologyJson, CanonicalClauseTexts) {
  const auto program = program_ok(read_testdata("every_form.json"));
  const auto& body = program.rules[0].body;
  struct Case {
    std::size_t index;
    std::string_view want;
  };
  const Case kCases[] = {
      {0,
       R"({"kind":"relation","name":"source.order","terms":[{"kind":"wildcard"},{"kind":"variable","name":"c"},{"kind":"variable","name":"a"}]})"},
      {1,
       R"({"kind":"atom_builtin","observation":{"kind":"variable","name":"o"},"predicate":"source.order.amount","value":{"kind":"variable","name":"a"}})"},
      {3,
       R"({"kind":"negated_atom_builtin","atom":{"observation":{"kind":"wildcard"},"predicate":"source.order.void","value":{"kind":"literal","value":{"kind":"text","value":"x\"\n"}}}})"},
      {4,
       R"({"kind":"assignment","variable":"t","expression":{"expression_kind":"aggregate","op":"sum","source":{"relation":"source.order","terms":[{"kind":"wildcard"},{"kind":"variable","name":"c"},{"kind":"variable","name":"v"}],"value_variable":"v"}}})"},
      {5,
       R"({"kind":"assignment","variable":"h","expression":{"expression_kind":"helper_call","name":"helper.score","arguments":[{"kind":"variable","name":"c"},{"kind":"literal","value":{"kind":"integer","value":-7}}]}})"},
      {6,
       R"({"kind":"assignment","variable":"k","expression":{"expression_kind":"term","kind":"variable","name":"c"}})"},
      {7,
       R"({"kind":"aggregate_comparison","left":{"op":"count","source":{"relation":"source.order","terms":[{"kind":"wildcard"},{"kind":"variable","name":"c"},{"kind":"wildcard"}],"value_variable":null}},"comparator":"gt_eq","right":{"operand_kind":"term","kind":"literal","value":{"kind":"integer","value":2}}})"},
      {8,
       R"({"kind":"comparison","left":{"operand_kind":"helper_call","name":"helper.f","arguments":[]},"comparator":"not_eq","right":{"operand_kind":"term","kind":"variable","name":"t"}})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(to_json(body[c.index]), c.want) << c.index;
  EXPECT_EQ(to_json(program.rules[0].head.terms[2]), R"({"kind":"literal","value":{"kind":"float","value":"1.50"}})");
  EXPECT_EQ(to_json(OntologyAggregateOp::Max), R"("max")");
  EXPECT_EQ(to_json(OntologyComparator::LtEq), R"("lt_eq")");
}

TEST(OntologyJson, MemberOrderAndUnknownKeysDoNotMatter) {
  const char* kForms[] = {
      R"({"terms":[{"name":"x","kind":"variable"}],"name":"p","kind":"relation"})",
      R"({"kind":"relation","span":{"a":[1,{"b":2}]},"name":"p","terms":[{"extra":null,"kind":"variable","name":"x"}]})",
  };
  for (const char* form : kForms) {
    auto clause = clause_from_json(form);
    ASSERT_TRUE(clause.has_value()) << form << ": " << json::message(clause.error());
    EXPECT_EQ(to_json(*clause), R"({"kind":"relation","name":"p","terms":[{"kind":"variable","name":"x"}]})");
  }
  auto program = program_from_json(
      R"({"invariants":[],"extra":1,"rules":[{"head":{"name":"h","terms":[]},"body":[]},{"mutation":null,"head":{"name":"h","terms":[]},"body":[]}],"relations":[]})");
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->rules[0], program->rules[1]);
  EXPECT_FALSE(program->rules[0].mutation.has_value());
}

struct Refused {
  std::string_view name;
  std::string_view text;
  std::string_view want;
};

TEST(OntologyJson, ClauseReaderRefusals) {
  const Refused kCases[] = {
      {"no kind", R"({"name":"p","terms":[]})", "missing field `kind`"},
      {"operand without inner kind",
       R"({"kind":"comparison","left":{"operand_kind":"term","name":"x"},"comparator":"eq","right":{"operand_kind":"term","kind":"wildcard"}})",
       "missing field `kind`"},
      {"expression without tag", R"({"kind":"assignment","variable":"x","expression":{"kind":"wildcard"}})",
       "missing field `expression_kind`"},
      {"literal kind int",
       R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":{"kind":"int","value":1}}]})",
       "unknown variant `int`, expected one of `text`, `integer`, `float`, `boolean`, `timestamp`"},
      {"float as number",
       R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":{"kind":"float","value":1.5}}]})",
       "invalid type: floating point `1.5`, expected a string"},
      {"integer out of range",
       R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":{"kind":"integer","value":9223372036854775808}}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"null clause", R"(null)", "invalid type: null, expected internally tagged enum OntologyClause"},
      {"term as string", R"({"kind":"relation","name":"p","terms":["x"]})",
       "invalid type: string \"x\", expected internally tagged enum OntologyTerm"},
      {"literal as string", R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":"x"}]})",
       "invalid type: string \"x\", expected adjacently tagged enum OntologyLiteral"},
  };
  for (const auto& c : kCases) {
    auto clause = clause_from_json(c.text);
    ASSERT_FALSE(clause.has_value()) << c.name;
    EXPECT_EQ(clause.error().text, c.want) << c.name;
  }
  auto max = clause_from_json(
      R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":{"kind":"integer","value":9223372036854775807}}]})");
  ASSERT_TRUE(max.has_value());
  // The same key twice is refused even with the same value.
  auto duplicate = clause_from_json(R"({"kind":"relation","name":"p","name":"p","terms":[]})");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().text, "duplicate field `name`");
  EXPECT_GT(duplicate.error().line, 0u);
}

TEST(OntologyJson, ProgramReaderRefusals) {
  const Refused kCases[] = {
      {"scalar integer",
       R"({"relations":[{"name":"a","origin":"atom","trust":"committed","function":"fact","mapper_populated":false,"runtime_metadata":false,"fields":[{"name":"x","ty":"integer"}]}],"rules":[],"invariants":[]})",
       "unknown variant `integer`, expected one of `text`, `int`, `float`, `bool`, `timestamp`"},
      {"rule as array", R"({"relations":[],"rules":[1],"invariants":[]})",
       "invalid type: integer `1`, expected struct OntologyRule"},
      {"no invariants", R"({"relations":[],"rules":[]})", "missing field `invariants`"},
      {"bad mutation",
       R"({"relations":[],"rules":[{"mutation":"Assert","head":{"name":"h","terms":[]},"body":[]}],"invariants":[]})",
       "unknown variant `Assert`, expected `assert` or `retract`"},
      {"two values", R"({"relations":[],"rules":[],"invariants":[]} {})", "trailing characters"},
  };
  for (const auto& c : kCases) {
    auto program = program_from_json(c.text);
    ASSERT_FALSE(program.has_value()) << c.name;
    EXPECT_EQ(program.error().text, c.want) << c.name;
  }
}

}  // namespace
}  // namespace tesmar::shell::evaluator
