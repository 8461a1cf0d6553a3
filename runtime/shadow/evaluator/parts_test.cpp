// The evaluator's building blocks: values, keys, planning, graph orders, strata,
// supports and helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "shadow/evaluator/evaluator.hpp"
#include "shadow/parser/parser.hpp"

namespace tesmar::shadow::evaluator {
namespace {

std::vector<syntax::Clause> body_of(std::string_view body) {
  auto p = parser::parse("t.dh", "rule h() :- " + std::string(body) + ".");
  EXPECT_TRUE(p) << (p ? "" : diagnostics::to_string(p.error()));
  return p ? p->rules.at(0).body : std::vector<syntax::Clause>{};
}

std::string plan(std::string_view body) {
  std::string out;
  for (const auto& c : plan_body(body_of(body))) {
    const std::string json = syntax::to_json(c);
    out += (out.empty() ? "" : " | ") + json.substr(9, json.find(',') - 10);
  }
  return out;
}

TEST(ShadowPlanning, StableReordering) {
  struct Case {
    std::string_view body, want;
  };
  const Case cases[] = {
      {"X > 3, r(X)", "relation | comparison"},
      {"not s(X), r(X)", "relation | negated_relation"},
      {"r(X), not s(X)", "relation | negated_relation"},
      {"X > Y", "comparison"},
      {"X > 1, X < 5, r(X)", "relation | comparison | comparison"},
      {"Y = X, r(X)", "relation | assignment"},
      {"Y = 5, r(X)", "assignment | relation"},
      {"X > 1, N = count r(X, Y)", "assignment | comparison"},
      {"V > 1, T = sum r(X, V), V", "assignment | comparison"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.body), c.want) << c.body;
}

TEST(ShadowPlanning, DfsOrderIsPostOrderOnce) {
  Graph g{{"a", {"b"}}, {"b", {"a", "c"}}};
  std::set<std::string, std::less<>> visited;
  std::vector<std::string> out;
  dfs_order("a", g, visited, out);
  EXPECT_EQ(out, (std::vector<std::string>{"c", "b", "a"}));
  dfs_order("b", g, visited, out);
  EXPECT_EQ(out.size(), 3u);
}

TEST(ShadowPlanning, DeepChainsNeedNoNativeStack) {
  Graph g;
  ArityMap relations;
  std::vector<DependencyEdge> edges;
  for (int i = 0; i < 100000; ++i) {
    const std::string from = "r" + std::to_string(i), to = "r" + std::to_string(i + 1);
    g[from].push_back(to);
    relations[from] = 1;
    edges.push_back({from, to, DependencyEdge::Kind::Positive});
  }
  relations["r100000"] = 1;
  std::set<std::string, std::less<>> visited;
  std::vector<std::string> out;
  dfs_order("r0", g, visited, out);
  EXPECT_EQ(out.front(), "r100000");
  auto strata = compute_relation_strata(relations, edges);
  ASSERT_TRUE(strata);
  EXPECT_EQ(strata->at("r0"), 100000u);
}

TEST(ShadowStrata, Assignments) {
  ArityMap rel{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}};
  using K = DependencyEdge::Kind;
  auto s = compute_relation_strata(rel, {{"b", "a", K::Positive}, {"c", "b", K::Positive}, {"d", "c", K::Aggregated}});
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (StratumMap{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}));
  auto mutual = compute_relation_strata(
      rel, {{"a", "b", K::Positive}, {"b", "a", K::Positive}, {"c", "a", K::Negated}, {"d", "d", K::Positive}});
  ASSERT_TRUE(mutual);
  EXPECT_EQ(*mutual, (StratumMap{{"a", 0}, {"b", 0}, {"c", 1}, {"d", 0}}));
  auto self = compute_relation_strata(rel, {{"c", "c", K::Negated}});
  ASSERT_FALSE(self);
  EXPECT_EQ(message(self.error()), "unstratified negation cycle between c and c");
  auto cyclic = compute_relation_strata(rel, {{"a", "b", K::Negated}, {"b", "a", K::Positive}});
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(message(cyclic.error()), "failed to assign relation strata because the dependency graph is cyclic");
}

TEST(ShadowValues, ComparisonsAndKeys) {
  const auto i = ScalarValue::of_integer;
  const auto f = ScalarValue::of_float;
  const auto t = ScalarValue::of_text;
  using C = syntax::Comparator;
  EXPECT_FALSE(f("1.0") == f("1.00"));
  EXPECT_FALSE(i(1) == f("1"));
  EXPECT_TRUE(*compare_values(i(1), f("1.00"), C::LtEq, "x"));
  EXPECT_TRUE(*compare_values(ScalarValue::null(), ScalarValue::null(), C::Eq, "x"));
  EXPECT_EQ(message(compare_values(ScalarValue::null(), ScalarValue::null(), C::Lt, "ctx").error()),
            "comparison in 'ctx' uses incompatible values");
  EXPECT_TRUE(*compare_values(t("b"), t("abc"), C::Gt, "x"));
  EXPECT_TRUE(*compare_values(t("ab"), t("abc"), C::Lt, "x"));
  EXPECT_FALSE(compare_values(f("abc"), i(1), C::Lt, "x"));
  EXPECT_TRUE(*compare_values(f("abc"), f("abc"), C::Eq, "x"));
  EXPECT_EQ(*tuple_key({}), "[]");
  EXPECT_EQ(*tuple_key({ScalarValue::null()}), "[\"Null\"]");
  EXPECT_EQ(fact_key("r", {t("a"), i(3)}), "[\"r\",[{\"Text\":\"a\"},{\"Integer\":3}]]");
  EXPECT_EQ(fact_key("r", {}), "[\"r\",[]]");
  ClauseWitness w;
  w.clause_ordinal = 7;
  EXPECT_TRUE(clause_witness_key(w).starts_with("0007:{\"clause_ordinal\":7,"));
  w.clause_ordinal = 12345;
  EXPECT_TRUE(clause_witness_key(w).starts_with("12345:"));
}

TEST(ShadowValues, ScalarJsonBothWays) {
  EXPECT_EQ(atomizer::to_json(ScalarValue::of_text("q\"\\\n\xC3\xA9\x01")),
            "{\"Text\":\"q\\\"\\\\\\n\xC3\xA9\\u0001\"}");
  EXPECT_EQ(atomizer::to_json(ScalarValue::of_integer(INT64_MIN)), "{\"Integer\":-9223372036854775808}");
  EXPECT_EQ(atomizer::to_json(ScalarValue::of_float("1.50")), "{\"Float\":\"1.50\"}");
  EXPECT_EQ(atomizer::to_json(ScalarValue::of_bool(false)), "{\"Bool\":false}");
  EXPECT_EQ(atomizer::to_json(ScalarValue::of_timestamp("2024")), "{\"Timestamp\":\"2024\"}");
  struct Case {
    std::string_view json;
    bool ok;
  };
  const Case cases[] = {{"\"Null\"", true},
                        {"{\"Null\":null}", true},
                        {" {\"Float\" : \"1.50\"} ", true},
                        {"{\"Integer\":-9223372036854775808}", true},
                        {"{\"Float\":1.5}", false},
                        {"{\"Integer\":1.0}", false},
                        {"{\"Integer\":9223372036854775808}", false},
                        {"{\"text\":\"a\"}", false},
                        {"{\"Text\":\"a\",\"Bool\":true}", false},
                        {"\"Text\"", false},
                        {"\"Other\"", false},
                        {"3", false},
                        {"{\"Text\":\"a\"", false}};
  for (const auto& c : cases) EXPECT_EQ(atomizer::scalar_from_json(c.json).has_value(), c.ok) << c.json;
  EXPECT_EQ(atomizer::scalar_from_json("{\"Float\":\"1.50\"}")->text, "1.50");
}

TEST(ShadowSupports, MergesViewsAndRejectedAttempts) {
  const auto t = [](std::string s) { return ScalarValue::of_text(std::move(s)); };
  ProvenanceRuleJustification j1{"rule:b", 0, {}, "r", {t("x")}, {}};
  ProvenanceRuleJustification j2{"rule:a", 0, {}, "r", {t("x")}, {}};
  const std::string key = *tuple_key({t("x")});
  SupportMap rel{{"r", {{key, TupleSupport{{t("x")}, {{provenance_key(j1), j1}}}}}}};
  SupportMap asserted{{"r", {{key, TupleSupport{{t("x")}, {{provenance_key(j2), j2}}}}}}};
  SupportMap retracted{{"r", {{key, TupleSupport{{t("x")}, {{provenance_key(j1), j1}}}}}}, {"q", {}}};
  const auto merged = merge_provenance_supports(rel, asserted, retracted);
  EXPECT_TRUE(merged.contains("q"));
  EXPECT_EQ(merged.at("r").at(key).justifications.size(), 2u);
  const auto rejected = materialize_rejected_attempts(asserted, retracted);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].asserted_by, std::vector<std::string>{"rule:a"});
  EXPECT_EQ(rejected[0].retracted_by, std::vector<std::string>{"rule:b"});
  const auto view = relation_values_for_stratum(rel, SupportMap{}, {"r"});
  EXPECT_TRUE(view.at("r").empty());
  const auto visible = merge_visible_supports(rel, asserted, SupportMap{}, {"r", "s"});
  EXPECT_EQ(visible.at("r").at(key).justifications.size(), 2u);
  EXPECT_TRUE(visible.at("s").empty());
  EXPECT_TRUE(merge_visible_supports(rel, asserted, retracted, {"r"}).at("r").empty());
  const auto justifications = materialize_provenance_justifications(merged);
  ASSERT_EQ(justifications.size(), 2u);
  EXPECT_EQ(justifications[0].rule_id, "rule:a");
}

TEST(ShadowSupports, TracingCutsCyclesAndMemoises) {
  const auto t = [](std::string s) { return ScalarValue::of_text(std::move(s)); };
  const std::string key = *tuple_key({t("x")});
  ClauseWitness self;
  self.kind = ClauseWitness::Kind::Relation;
  self.name = "r";
  self.tuple = {t("x")};
  ClauseWitness atom;
  atom.kind = ClauseWitness::Kind::Atom;
  atom.observation_ref = "obs:1";
  ProvenanceRuleJustification j{"rule:a", 0, {}, "r", {t("x")}, {self, atom, atom}};
  SupportMap merged{{"r", {{key, TupleSupport{{t("x")}, {{provenance_key(j), j}}}}}}};
  TraceMemo memo;
  std::set<std::string, std::less<>> in_progress;
  auto refs = collect_support_observation_refs("r", key, merged, memo, in_progress);
  ASSERT_TRUE(refs);
  EXPECT_EQ(*refs, std::vector<std::string>{"obs:1"});
  EXPECT_TRUE(in_progress.empty());
  auto missing = collect_support_observation_refs("nope", "[]", merged, memo, in_progress);
  EXPECT_TRUE(missing->empty());
  EXPECT_TRUE(memo.contains("nope:[]"));
}

TEST(ShadowHelpers, CallsAndConversions) {
  rhai::Engine engine = helper::build_helper_engine();
  auto ast = engine.compile(
      "let base = 1; fn add(a, b) { a + b } fn arr() { [1] } fn none() { } "
      "fn half(x) { x / 2.0 } fn ts(t) { t }");
  ASSERT_TRUE(ast) << rhai::message(ast.error());
  auto shared = std::make_shared<const rhai::Ast>(std::move(*ast));
  HelperRegistry reg;
  for (const auto& [name, fn] : std::vector<std::pair<std::string, std::string>>{{"helper.add", "add"},
                                                                                 {"helper.arr", "arr"},
                                                                                 {"helper.none", "none"},
                                                                                 {"helper.half", "half"},
                                                                                 {"helper.ts", "ts"}}) {
    reg.insert(name, helper::HelperEntry{fn, shared});
  }
  EXPECT_EQ(reg.call("helper.add", {ScalarValue::of_integer(2), ScalarValue::of_integer(3)})->integer, 5);
  EXPECT_EQ(reg.call("helper.half", {ScalarValue::of_float("3")})->text, "1.5");
  EXPECT_EQ(reg.call("helper.half", {ScalarValue::of_float("4.0")})->text, "2");
  EXPECT_EQ(reg.call("helper.none", {})->kind, ScalarValue::Kind::Null);
  EXPECT_EQ(reg.call("helper.ts", {ScalarValue::of_timestamp("2024-01-01T00:00:00.000Z")})->kind,
            ScalarValue::Kind::Text);
  EXPECT_EQ(helper::message(reg.call("helper.arr", {}).error()), "helper 'helper.arr' returned an unsupported value");
  EXPECT_EQ(helper::message(reg.call("helper.x", {ScalarValue::of_float("bad")}).error()),
            "helper 'helper.x' is not registered");
  EXPECT_EQ(helper::message(reg.call("helper.half", {ScalarValue::of_float("1.2.3")}).error()),
            "helper 'helper.half' used an invalid float literal '1.2.3'");
  auto arity =
      reg.call("helper.add", {ScalarValue::of_integer(1), ScalarValue::of_integer(2), ScalarValue::of_integer(3)});
  ASSERT_FALSE(arity);
  EXPECT_TRUE(helper::message(arity.error()).starts_with("helper 'helper.add' failed: "))
      << helper::message(arity.error());
  EXPECT_FALSE(engine.compile("fn f() { print(1) }"));
  EXPECT_FALSE(engine.compile("fn f() { eval(\"1\") }"));
  EXPECT_EQ(helper::float_result_text(1e21), "1000000000000000000000");
  EXPECT_EQ(helper::float_result_text(0.1), "0.1");
  EXPECT_EQ(helper::float_result_text(-0.0), "-0");
  EXPECT_EQ(helper::float_result_text(-HUGE_VAL), "-inf");
  EXPECT_EQ(helper::float_result_text(NAN), "NaN");
}

}  // namespace
}  // namespace tesmar::shadow::evaluator
