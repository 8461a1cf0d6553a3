#include "shadow/parser/parser.hpp"

#include <gtest/gtest.h>

namespace tesmar::shadow::parser {
namespace {

struct Case {
  std::string_view source;
  std::string_view want;
};

std::string diag(std::string_view source) {
  auto p = parse("t.dh", source);
  if (p) return "ok";
  return diagnostics::to_string(p.error());
}

// The body of the first rule, as canonical JSON clauses.
std::string body(std::string_view source) {
  auto p = parse("t.dh", source);
  if (!p) return diagnostics::to_string(p.error());
  std::string out;
  for (const auto& c : p->rules.at(0).body) out += syntax::to_json(c) + "\n";
  return out;
}

TEST(ShadowParser, EveryDiagnosticWithItsText) {
  const Case cases[] = {
      {"relation r(a: text).", "t.dh:1:20: E1001: expected a statement"},
      {"\"x\"", "t.dh:1:1: E1001: expected a statement"},
      {"atom r(x: text)",
       "t.dh:1:1: E1002: unexpected statement 'atom'; .dh V1 only allows atom relation, relation, rule, and invariant"},
      {"Rule r(x) :- s(x).",
       "t.dh:1:1: E1002: unexpected statement 'Rule'; .dh V1 only allows atom relation, relation, rule, and invariant"},
      {"relation r(a: )", "t.dh:1:15: E1003: expected a scalar type"},
      {"relation r(a: string)", "t.dh:1:15: E1004: unsupported scalar type 'string'"},
      {"relation r a: text)", "t.dh:1:12: E1005: expected '(' after relation name"},
      {"relation r(a: text", "t.dh:1:19: E1006: expected ')' after relation declaration"},
      {"relation r(a: text,)", "t.dh:1:20: E1007: expected field name"},
      {"relation r(a text)", "t.dh:1:14: E1008: expected ':' after field name"},
      {"rule r(x) s(x).", "t.dh:1:11: E1009: expected ':-' after rule head"},
      {"rule r(x) :- s(x) relation", "t.dh:1:19: E1010: expected '.' after rule body"},
      {"invariant (x) :- s(x).", "t.dh:1:11: E1011: expected invariant name"},
      {"invariant i x) :- s(x).", "t.dh:1:13: E1012: expected '(' after invariant name"},
      {"invariant i(1) :- s(x).", "t.dh:1:13: E1013: expected invariant parameter"},
      {"invariant i(x :- s(x).", "t.dh:1:15: E1014: expected ')' after invariant head"},
      {"invariant i(x) s(x).", "t.dh:1:16: E1015: expected ':-' after invariant head"},
      {"invariant i(x) :- s(x)", "t.dh:1:23: E1016: expected '.' after invariant body"},
      {"rule p(X) :- foo.bar > 3.",
       "t.dh:1:14: E1017: expected a relation atom, assignment, or comparison in rule body"},
      {"rule p(X) :- 3 = X.", "t.dh:1:14: E1017: expected a relation atom, assignment, or comparison in rule body"},
      {"rule p(X) :- helper.text.lower(X).",
       "t.dh:1:14: E1018: helper calls must appear in assignments or comparisons"},
      {"rule p(X) :- count r(X), Y = 2.",
       "t.dh:1:14: E1019: aggregate expressions in clause position must be compared"},
      {"rule p(X) :- count r , X > 1.", "t.dh:1:22: E1021: expected '(' after aggregate relation"},
      {"rule p(X) :- count r(X.", "t.dh:1:23: E1022: expected ')' after aggregate source"},
      {"rule r(_) :- s(x).", "t.dh:1:8: E1024: rule heads cannot contain wildcards"},
      {"rule r x) :- s(x).", "t.dh:1:8: E1025: expected '(' after relation name"},
      {"rule p(X) :- not r, s(X).", "t.dh:1:19: E1025: expected '(' after relation name"},
      {"rule p(X) :- r(X Y).", "t.dh:1:18: E1026: expected ')' after relation atom"},
      {"rule p(X) :- r(helper.f(X)).", "t.dh:1:22: E1026: expected ')' after relation atom"},
      {"rule p(X) :- Y = helper.text.(X).", "t.dh:1:29: E1032: expected '(' after helper name"},
      {"rule p(X) :- helper.f(helper.g(X)) == 1.", "t.dh:1:29: E1033: expected ')' after helper call"},
      {"rule p(X) :- Y = helper.3(X).", "t.dh:1:25: E1036: expected helper name segment"},
      {"rule p(X) :- not a.(X).", "t.dh:1:20: E1037: expected relation name segment after '.'"},
      {"rule p(X) :- .", "t.dh:1:14: E1038: expected a term"},
      {"rule p(X) :- q(X), .", "t.dh:1:20: E1038: expected a term"},
      {"rule p(X) :-", "t.dh:1:13: E1038: expected a term"},
      {"rule p(X) :- X > timestamp(1).",
       "t.dh:1:28: E1038: timestamp literal expects a quoted canonical UTC millisecond timestamp"},
      {"rule p(X) :- X > timestamp(\"2024-01-02T03:04:05Z\").",
       "t.dh:1:28: E1038: timestamp '2024-01-02T03:04:05Z' must use canonical UTC millisecond form "
       "YYYY-MM-DDTHH:MM:SS.mmmZ"},
      {"rule p(X) :- X > timestamp(\"2024-01-02T03:04:05.000Z\" .",
       "t.dh:1:55: E1006: expected ')' after timestamp literal"},
      {"rule p(X) :- X == 9223372036854775808.", "t.dh:1:19: E1039: invalid integer literal '9223372036854775808'"},
      {"rule p(X) :- not = 3.", "t.dh:1:18: expected relation name"},
      {"rule p(X) :- count(X) > 1.", "t.dh:1:19: expected relation name"},
      {"rule r(x :- s(x).", "t.dh:1:10: expected ')' after rule head"},
      {"rule p(X) :- N = count orders(C, _), N > 3.", "t.dh:1:40: E1010: expected '.' after rule body"},
      {"rule p(X) :- timestamp(S) < X.", "t.dh:1:27: E1010: expected '.' after rule body"},
  };
  for (const auto& c : cases) EXPECT_EQ(diag(c.source), c.want) << c.source;
}

TEST(ShadowParser, ClauseForms) {
  const Case cases[] = {
      {"rule p(X) :- foo.bar(X, _, \"a\", 1.50, -3, true, True).",
       "{\"kind\":\"relation\",\"name\":\"foo.bar\",\"terms\":[{\"kind\":\"variable\",\"name\":\"X\"},{\"kind\":"
       "\"wildcard\"},{\"kind\":\"literal\",\"value\":{\"kind\":\"text\",\"value\":\"a\"}},{\"kind\":\"literal\","
       "\"value\":{\"kind\":\"float\",\"value\":\"1.50\"}},{\"kind\":\"literal\",\"value\":{\"kind\":\"integer\","
       "\"value\":-3}},{\"kind\":\"literal\",\"value\":{\"kind\":\"boolean\",\"value\":true}},{\"kind\":"
       "\"variable\",\"name\":\"True\"}]}\n"},
      {"rule p(X) :- X = Y.",
       "{\"kind\":\"assignment\",\"variable\":\"X\",\"expression\":{\"expression_kind\":\"term\",\"kind\":"
       "\"variable\",\"name\":\"Y\"}}\n"},
      {"rule p(X) :- 3 < X.",
       "{\"kind\":\"comparison\",\"left\":{\"operand_kind\":\"term\",\"kind\":\"literal\",\"value\":{\"kind\":"
       "\"integer\",\"value\":3}},\"comparator\":\"lt\",\"right\":{\"operand_kind\":\"term\",\"kind\":\"variable\","
       "\"name\":\"X\"}}\n"},
      {"rule p(X) :- not q(X).",
       "{\"kind\":\"negated_relation\",\"atom\":{\"name\":\"q\",\"terms\":[{\"kind\":\"variable\",\"name\":\"X\"}]}}"
       "\n"},
      {"rule p(X) :- sum payment(C, A), A > 100.",
       "{\"kind\":\"aggregate_comparison\",\"left\":{\"op\":\"sum\",\"source\":{\"relation\":\"payment\",\"terms\":"
       "[{\"kind\":\"variable\",\"name\":\"C\"},{\"kind\":\"variable\",\"name\":\"A\"}],\"value_variable\":\"A\"}},"
       "\"comparator\":\"gt\",\"right\":{\"operand_kind\":\"term\",\"kind\":\"literal\",\"value\":{\"kind\":"
       "\"integer\",\"value\":100}}}\n"},
      {"rule p(X) :- N = count r(X).",
       "{\"kind\":\"assignment\",\"variable\":\"N\",\"expression\":{\"expression_kind\":\"aggregate\",\"op\":"
       "\"count\",\"source\":{\"relation\":\"r\",\"terms\":[{\"kind\":\"variable\",\"name\":\"X\"}],"
       "\"value_variable\":null}}}\n"},
      {"rule p(X) :- helper.text.lower(N) != Y, Z = helper.now().",
       "{\"kind\":\"comparison\",\"left\":{\"operand_kind\":\"helper_call\",\"name\":\"helper.text.lower\","
       "\"arguments\":[{\"kind\":\"variable\",\"name\":\"N\"}]},\"comparator\":\"not_eq\",\"right\":"
       "{\"operand_kind\":\"term\",\"kind\":\"variable\",\"name\":\"Y\"}}\n"
       "{\"kind\":\"assignment\",\"variable\":\"Z\",\"expression\":{\"expression_kind\":\"helper_call\",\"name\":"
       "\"helper.now\",\"arguments\":[]}}\n"},
      {"rule p(X) :- X >= timestamp(\"2024-13-45T99:99:99.999Z\"), _ = -9223372036854775808.",
       "{\"kind\":\"comparison\",\"left\":{\"operand_kind\":\"term\",\"kind\":\"variable\",\"name\":\"X\"},"
       "\"comparator\":\"gt_eq\",\"right\":{\"operand_kind\":\"term\",\"kind\":\"literal\",\"value\":{\"kind\":"
       "\"timestamp\",\"value\":\"2024-13-45T99:99:99.999Z\"}}}\n"
       "{\"kind\":\"assignment\",\"variable\":\"_\",\"expression\":{\"expression_kind\":\"term\",\"kind\":"
       "\"literal\",\"value\":{\"kind\":\"integer\",\"value\":-9223372036854775808}}}\n"},
      {"rule p(X) :- atom(O, \"q\\n\", V).",
       "{\"kind\":\"relation\",\"name\":\"atom\",\"terms\":[{\"kind\":\"variable\",\"name\":\"O\"},{\"kind\":"
       "\"literal\",\"value\":{\"kind\":\"text\",\"value\":\"q\\n\"}},{\"kind\":\"variable\",\"name\":\"V\"}]}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.source), c.want) << c.source;
}

TEST(ShadowParser, StatementsAndFlags) {
  auto p = parse("a.dh",
                 "-- header\n"
                 "atom relation source.order(atom_id: text, amount: int)\n"
                 "atom relation atom.meta(atom_id: text)\n"
                 "relation candidate(x: bool)\n"
                 "relation intent.send(to: text, at: timestamp, w: float)\n"
                 "relation r()\n"
                 "rule retract r() :- s(x).\n"
                 "rule assert r() :- s(x).\n"
                 "rule r() :- s(x).\n"
                 "invariant i() :- s(x).\n");
  ASSERT_TRUE(p) << diagnostics::to_string(p.error());
  ASSERT_EQ(p->relations.size(), 5u);
  const auto& src = p->relations[0];
  EXPECT_EQ(src.origin, syntax::RelationOrigin::Atom);
  EXPECT_TRUE(src.mapper_populated);
  EXPECT_EQ(src.span.start.line, 2u);
  EXPECT_EQ(src.span.end.column, 55u);
  EXPECT_EQ(src.fields[1].ty, syntax::ScalarType::Int);
  EXPECT_TRUE(p->relations[1].runtime_metadata);
  EXPECT_EQ(p->relations[2].trust, syntax::RelationTrust::Committed);
  EXPECT_EQ(p->relations[3].function, syntax::RelationFunction::Action);
  EXPECT_TRUE(p->relations[4].fields.empty());
  ASSERT_EQ(p->rules.size(), 3u);
  EXPECT_EQ(p->rules[0].mutation, syntax::Mutation::Retract);
  EXPECT_EQ(p->rules[1].mutation, syntax::Mutation::Assert);
  EXPECT_FALSE(p->rules[2].mutation.has_value());
  EXPECT_TRUE(p->invariants[0].parameters.empty());

  auto second = parse("b.dh", "relation r(a: text)");
  ASSERT_TRUE(second);
  p->append(std::move(*second));
  EXPECT_EQ(p->relations.size(), 6u);
  EXPECT_EQ(p->relations[5].span.source_id, "b.dh");
  EXPECT_EQ(p->relations[0].span.source_id, "a.dh");
  p->append(syntax::Program{});
  EXPECT_EQ(p->relations.size(), 6u);

  auto empty = parse("e.dh", "-- nothing\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->relations.empty() && empty->rules.empty() && empty->invariants.empty());
}

}  // namespace
}  // namespace tesmar::shadow::parser
