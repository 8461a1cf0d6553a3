#include "cli/lang/ir_json.hpp"

#include <gtest/gtest.h>

#include "cli/lang/parser.hpp"
#include "cli/lang/relay.hpp"
#include "cli/lang/test_support.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::lang::ir {
namespace {

Program parse_ok(std::string_view source) {
  auto program = parser::parse("t.dh", source);
  EXPECT_TRUE(program.has_value()) << (program ? "" : testing::brief(program.error()));
  return program ? *program : Program{};
}

std::string compact(const Program& p) { return to_json(p, json::Layout::Compact); }

constexpr std::string_view kEveryForm =
    "atom relation candidate.x(atom_id: text, n: int)\n"
    "relation proposal.y(a: int, b: float, c: bool, d: timestamp, e: text)\n"
    "relation intent.z()\n"
    "rule assert h(x, 1, -2, 1.50, \"s\\\"q\\n\", true, false, timestamp(\"2024-01-02T03:04:05.006Z\")) :-\n"
    "  not p(x, _), x = 5, y = helper.f.g(x, _), t = sum q(x, v), v, count orders.placed(c, a), n >= 3,\n"
    "  helper.f(x) > helper.g(), a.b.c(x), x != y, z = count r(_), w = 1, z <= 10.\n"
    "rule retract h() :- p().\n"
    "rule h(x) :- q(x).\n"
    "invariant i(a, b) :- max q(a, v), v < b.\n"
    "invariant j() :- p().\n";

TEST(ProgramJson, EmptyProgram) {
  EXPECT_EQ(compact(Program{}), R"({"relations":[],"rules":[],"invariants":[]})");
  EXPECT_EQ(to_json(Program{}, json::Layout::Pretty),
            "{\n  \"relations\": [],\n  \"rules\": [],\n  \"invariants\": []\n}");
}

TEST(ProgramJson, WriteReadWriteIsByteIdentical) {
  const Program parsed = parse_ok(kEveryForm);
  // Atom builtins only come from JSON; add both forms so that they round-trip too.
  Program program = parsed;
  program.rules[2].body.push_back(
      AtomBuiltin{Term::variable("o"), "candidate.x.n", Term::literal(Literal::of_integer(3)), {}});
  program.rules[2].body.push_back(
      NegatedAtomBuiltin{AtomBuiltin{Term::wildcard(), "candidate.x.n", Term::variable("w"), {}}, {}});
  for (const auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    const std::string first = to_json(program, layout);
    auto read = program_from_json(first);
    ASSERT_TRUE(read.has_value()) << json::message(read.error());
    EXPECT_EQ(to_json(*read, layout), first);
    // Spans are not written and come back empty.
    EXPECT_EQ(read->rules[0].span, diagnostics::SourceSpan{});
    EXPECT_EQ(read->rules[0].head.terms[0].span, diagnostics::SourceSpan{});
  }
  // The value tree carries the same content.
  auto from_tree = program_from_json_value(to_json_value(program));
  ASSERT_TRUE(from_tree.has_value()) << json::message(from_tree.error());
  EXPECT_EQ(compact(*from_tree), compact(program));
}

TEST(ProgramJson, RecordForms) {
  const Program p = parse_ok(
      "relation candidate.x(n: int)\n"
      "rule r(amount) :- amount <= max, prompt = text, count booking.request_received(r, _, _) <= 1.\n");
  EXPECT_EQ(
      compact(p),
      R"({"relations":[{"name":"candidate.x","origin":"derived","trust":"provisional","function":"fact",)"
      R"("mapper_populated":false,"runtime_metadata":false,"fields":[{"name":"n","ty":"int"}]}],)"
      R"("rules":[{"mutation":null,"head":{"name":"r","terms":[{"kind":"variable","name":"amount"}]},"body":[)"
      R"({"kind":"comparison","left":{"operand_kind":"term","kind":"variable","name":"amount"},"comparator":"lt_eq",)"
      R"("right":{"operand_kind":"term","kind":"variable","name":"max"}},)"
      R"({"kind":"assignment","variable":"prompt","expression":{"expression_kind":"term","kind":"variable","name":"text"}},)"
      R"({"kind":"aggregate_comparison","left":{"op":"count","source":{"relation":"booking.request_received",)"
      R"("terms":[{"kind":"variable","name":"r"},{"kind":"wildcard"},{"kind":"wildcard"}],"value_variable":null}},)"
      R"("comparator":"lt_eq","right":{"operand_kind":"term","kind":"literal","value":{"kind":"integer","value":1}}}]}],)"
      R"("invariants":[]})");
}

TEST(ProgramJson, ClauseAndLiteralForms) {
  const Program p = parse_ok(
      "rule h(x) :- x = helper.f(-7, 1.50, \"t\", false), t = max q(x, v), v, not p(x), x == "
      "timestamp(\"2024-01-02T03:04:05.006Z\").");
  const auto& body = p.rules[0].body;
  EXPECT_EQ(
      to_json(body[0]),
      R"({"kind":"assignment","variable":"x","expression":{"expression_kind":"helper_call","name":"helper.f",)"
      R"("arguments":[{"kind":"literal","value":{"kind":"integer","value":-7}},)"
      R"({"kind":"literal","value":{"kind":"float","value":"1.50"}},{"kind":"literal","value":{"kind":"text","value":"t"}},)"
      R"({"kind":"literal","value":{"kind":"boolean","value":false}}]}})");
  EXPECT_EQ(
      to_json(body[1]),
      R"({"kind":"assignment","variable":"t","expression":{"expression_kind":"aggregate","op":"max","source":)"
      R"({"relation":"q","terms":[{"kind":"variable","name":"x"},{"kind":"variable","name":"v"}],"value_variable":"v"}}})");
  EXPECT_EQ(to_json(body[2]),
            R"({"kind":"negated_relation","atom":{"name":"p","terms":[{"kind":"variable","name":"x"}]}})");
  EXPECT_EQ(
      to_json(body[3]),
      R"({"kind":"comparison","left":{"operand_kind":"term","kind":"variable","name":"x"},"comparator":"eq",)"
      R"("right":{"operand_kind":"term","kind":"literal","value":{"kind":"timestamp","value":"2024-01-02T03:04:05.006Z"}}})");
  const Clause builtin = NegatedAtomBuiltin{AtomBuiltin{Term::variable("o"), "source.a.b", Term::wildcard(), {}}, {}};
  EXPECT_EQ(
      to_json(builtin),
      R"({"kind":"negated_atom_builtin","atom":{"observation":{"kind":"variable","name":"o"},"predicate":"source.a.b",)"
      R"("value":{"kind":"wildcard"}}})");
}

TEST(ProgramJson, ValueTreeListsKeysInByteOrder) {
  const Program p = parse_ok("rule h(x) :- x < y.");
  const std::string from_tree = json::write_compact(to_json_value(p));
  EXPECT_NE(from_tree.find(R"({"kind":"variable","name":"x","operand_kind":"term"})"), std::string::npos) << from_tree;
  EXPECT_NE(from_tree.find(R"({"comparator":"lt","kind":"comparison","left")"), std::string::npos) << from_tree;
}

struct Accepted {
  std::string_view name;
  std::string_view text;
};

TEST(ClauseJson, ReadersAreLenientOnOrderAndUnknownKeys) {
  const Accepted kCases[] = {
      {"kind last", R"({"name":"p","terms":[{"name":"x","kind":"variable"}],"kind":"relation"})"},
      {"extra span key",
       R"({"kind":"relation","span":{"x":1},"name":"p","terms":[{"kind":"wildcard","name":"ignored"}]})"},
      {"literal value first",
       R"({"kind":"comparison","left":{"kind":"literal","operand_kind":"term","value":{"value":3,"kind":"integer"}},"comparator":"gt","right":{"operand_kind":"helper_call","name":"helper.f","arguments":[]}})"},
  };
  for (const auto& c : kCases) {
    auto clause = clause_from_json(c.text);
    ASSERT_TRUE(clause.has_value()) << c.name << ": " << json::message(clause.error());
    auto again = clause_from_json(to_json(*clause));
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(to_json(*again), to_json(*clause)) << c.name;
  }
  auto source = clause_from_json(
      R"({"kind":"aggregate_comparison","left":{"op":"count","source":{"relation":"q","terms":[]}},"comparator":"eq","right":{"operand_kind":"term","kind":"wildcard"}})");
  ASSERT_TRUE(source.has_value());
  EXPECT_NE(to_json(*source).find(R"("value_variable":null)"), std::string::npos);
}

struct Refused {
  std::string_view name;
  std::string_view text;
  std::string_view want;
};

TEST(ClauseJson, ReadersRefuseBadInput) {
  const Refused kCases[] = {
      {"capital term kind", R"({"kind":"relation","name":"p","terms":[{"kind":"Variable","name":"x"}]})",
       "unknown variant `Variable`, expected one of `wildcard`, `variable`, `literal`"},
      {"variable without name", R"({"kind":"relation","name":"p","terms":[{"kind":"variable"}]})",
       "missing field `name`"},
      {"comparator token",
       R"({"kind":"comparison","left":{"operand_kind":"term","kind":"wildcard"},"comparator":"<=","right":{"operand_kind":"term","kind":"wildcard"}})",
       "unknown variant `<=`, expected one of `eq`, `not_eq`, `lt`, `lt_eq`, `gt`, `gt_eq`"},
      {"comparator capitals",
       R"({"kind":"comparison","left":{"operand_kind":"term","kind":"wildcard"},"comparator":"EQ","right":{"operand_kind":"term","kind":"wildcard"}})",
       "unknown variant `EQ`, expected one of `eq`, `not_eq`, `lt`, `lt_eq`, `gt`, `gt_eq`"},
      {"operand without operand_kind",
       R"({"kind":"comparison","left":{"kind":"variable","name":"x"},"comparator":"eq","right":{"operand_kind":"term","kind":"wildcard"}})",
       "missing field `operand_kind`"},
      {"aggregate operand",
       R"({"kind":"comparison","left":{"operand_kind":"aggregate","op":"count"},"comparator":"eq","right":{"operand_kind":"term","kind":"wildcard"}})",
       "unknown variant `aggregate`, expected `term` or `helper_call`"},
      {"avg",
       R"({"kind":"assignment","variable":"x","expression":{"expression_kind":"aggregate","op":"avg","source":{"relation":"q","terms":[]}}})",
       "unknown variant `avg`, expected one of `count`, `sum`, `min`, `max`"},
      {"integer with fraction",
       R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":{"kind":"integer","value":1.0}}]})",
       "invalid type: floating point `1.0`, expected i64"},
      {"integer out of range",
       R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":{"kind":"integer","value":9223372036854775808}}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"float as number",
       R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":{"kind":"float","value":1.5}}]})",
       "invalid type: floating point `1.5`, expected a string"},
      {"boolean as string",
       R"({"kind":"relation","name":"p","terms":[{"kind":"literal","value":{"kind":"boolean","value":"true"}}]})",
       "invalid type: string \"true\", expected a boolean"},
      {"unknown clause kind", R"({"kind":"rel","name":"p","terms":[]})",
       "unknown variant `rel`, expected one of `relation`, `atom_builtin`, `negated_relation`, `negated_atom_builtin`, "
       "`assignment`, `aggregate_comparison`, `comparison`"},
      {"null expression", R"({"kind":"assignment","variable":"x","expression":null})",
       "invalid type: null, expected internally tagged enum Expression"},
  };
  for (const auto& c : kCases) {
    auto clause = clause_from_json(c.text);
    ASSERT_FALSE(clause.has_value()) << c.name;
    EXPECT_EQ(clause.error().text, c.want) << c.name;
  }
  auto duplicate = clause_from_json(R"({"kind":"relation","name":"p","name":"q","terms":[]})");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_NE(json::message(duplicate.error()).find("duplicate field `name`"), std::string::npos);
}

TEST(ProgramJson, ReadersRefuseBadRecords) {
  const Refused kCases[] = {
      {"capital mutation",
       R"({"relations":[],"rules":[{"mutation":"Assert","head":{"name":"h","terms":[]},"body":[]}],"invariants":[]})",
       "unknown variant `Assert`, expected `assert` or `retract`"},
      {"no runtime_metadata",
       R"({"relations":[{"name":"a","origin":"atom","trust":"committed","function":"fact","mapper_populated":false,"fields":[]}],"rules":[],"invariants":[]})",
       "missing field `runtime_metadata`"},
      {"bad type word",
       R"({"relations":[{"name":"a","origin":"atom","trust":"committed","function":"fact","mapper_populated":false,"runtime_metadata":false,"fields":[{"name":"x","ty":"integer"}]}],"rules":[],"invariants":[]})",
       "unknown variant `integer`, expected one of `text`, `int`, `float`, `bool`, `timestamp`"},
      {"no invariants", R"({"relations":[],"rules":[]})", "missing field `invariants`"},
  };
  for (const auto& c : kCases) {
    auto program = program_from_json(c.text);
    ASSERT_FALSE(program.has_value()) << c.name;
    EXPECT_EQ(program.error().text, c.want) << c.name;
  }
  // Without "mutation", or with null, a rule has none; flags are taken as written.
  auto program = program_from_json(
      R"({"invariants":[],"rules":[{"head":{"name":"h","terms":[]},"body":[]}],"relations":[{"name":"candidate.x","origin":"derived","trust":"committed","function":"action","mapper_populated":true,"runtime_metadata":true,"fields":[]}]})");
  ASSERT_TRUE(program.has_value()) << json::message(program.error());
  EXPECT_FALSE(program->rules[0].mutation.has_value());
  EXPECT_TRUE(program->relations[0].mapper_populated);
  EXPECT_EQ(program->relations[0].function, RelationFunction::Action);
}

TEST(SpanJson, PositionAndSpanForms) {
  const diagnostics::SourceSpan span = diagnostics::SourceSpan::join("ontology/a.dh", {0, 1, 1}, {12, 2, 3});
  json::Writer w;
  diagnostics::write_json(w, span);
  const std::string text = w.take_text();
  EXPECT_EQ(
      text,
      R"({"source_id":"ontology/a.dh","start":{"offset":0,"line":1,"column":1},"end":{"offset":12,"line":2,"column":3}})");
  auto value = json::parse(text);
  ASSERT_TRUE(value.has_value());
  auto read = diagnostics::span_from_json_value(*value);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, span);
}

TEST(AcceptanceClassJson, CompactForm) {
  const validator::MapperAcceptanceClass chat{"chat.message", {"candidate.chat"}, validator::RelayNamespace::Candidate};
  EXPECT_EQ(
      validator::to_json(chat),
      R"({"observation_class":"chat.message","predicate_prefixes":["candidate.chat"],"relay_namespace":"candidate"})");
}

}  // namespace
}  // namespace tesmar::cli::lang::ir
