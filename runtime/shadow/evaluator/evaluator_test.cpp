#include "shadow/evaluator/evaluator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "shadow/parser/parser.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shadow::evaluator {
namespace {

// Rows written as "relation: v v v; relation: v v": a word of digits (with an optional
// leading minus) is an Integer, "f:1.5" a Float, anything else Text.
std::vector<TypedAtomRow> rows_of(std::string_view spec) {
  std::vector<TypedAtomRow> rows;
  std::stringstream all{std::string(spec)};
  std::string part;
  while (std::getline(all, part, ';')) {
    const auto colon = part.find(':');
    if (colon == std::string::npos) continue;
    TypedAtomRow row;
    std::stringstream head{part.substr(0, colon)};
    head >> row.relation;
    std::stringstream words{part.substr(colon + 1)};
    std::string w;
    while (words >> w) {
      const bool digits = !w.empty() && w.find_first_not_of("-0123456789") == std::string::npos && w != "-";
      if (w.starts_with("f:")) {
        row.values.push_back(ScalarValue::of_float(w.substr(2)));
      } else if (digits) {
        row.values.push_back(ScalarValue::of_integer(std::stoll(w)));
      } else {
        row.values.push_back(ScalarValue::of_text(w));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string show(const ScalarValue& v) {
  switch (v.kind) {
    case ScalarValue::Kind::Null:
      return "null";
    case ScalarValue::Kind::Bool:
      return v.boolean ? "true" : "false";
    case ScalarValue::Kind::Integer:
      return std::to_string(v.integer);
    case ScalarValue::Kind::Float:
      return "f" + v.text;
    case ScalarValue::Kind::Text:
      return v.text;
    case ScalarValue::Kind::Timestamp:
      return "t" + v.text;
  }
  return {};
}

std::string show(const std::string& name, const Tuple& values) {
  std::string out = name + "(";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + show(values[i]);
  return out + ")";
}

// Facts, then intents, assertions (+), retractions (-), rejected attempts (!) and
// violations (#), each in the result's canonical order.
std::string summary(const EvaluationResult& r) {
  std::string out;
  const auto add = [&out](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  for (const auto& f : r.facts) add(show(f.relation, f.values));
  for (const auto& f : r.intents) add(show(f.relation, f.values));
  for (const auto& m : r.assertions) add("+" + show(m.relation, m.values));
  for (const auto& m : r.retractions) add("-" + show(m.relation, m.values));
  for (const auto& a : r.rejected_attempts) add("!" + show(a.relation, a.values));
  for (const auto& v : r.invariant_violations) add("#" + show(v.invariant, v.parameters));
  return out;
}

std::string run(std::string_view source, std::string_view rows, const HelperRegistry& helpers = {}) {
  auto program = parser::parse("t.dh", source);
  if (!program) return "parse: " + diagnostics::to_string(program.error());
  auto result = evaluate_atom_inputs_with_helpers({}, rows_of(rows), *program, helpers);
  if (!result) return "error: " + message(result.error());
  return summary(*result);
}

struct Case {
  std::string_view name;
  std::string_view source;
  std::string_view rows;
  std::string_view want;
};

constexpr std::string_view kEdges =
    "atom relation source.edge(atom_id: text, a: text, b: text)\n"
    "relation edge(a: text, b: text)\n"
    "relation path(a: text, b: text)\n"
    "rule edge(A, B) :- source.edge(_, A, B).\n"
    "rule path(A, B) :- edge(A, B).\n"
    "rule path(A, C) :- path(A, B), edge(B, C).\n";

TEST(ShadowEvaluator, Programs) {
  const std::string edges(kEdges);
  const Case cases[] = {
      {"empty program", "", "", ""},
      {"duplicate typed rows give one tuple",
       "atom relation source.x(atom_id: text, v: float)\nrelation y(v: float)\nrule y(V) :- source.x(_, V).",
       "source.x: a f:1.0; source.x: a f:1.0; source.x: a f:1.00", "y(f1.0) y(f1.00)"},
      {"transitive closure", edges, "source.edge: 1 a b; source.edge: 2 b c; source.edge: 3 c d",
       "edge(a,b) edge(b,c) edge(c,d) path(a,b) path(a,c) path(a,d) path(b,c) path(b,d) path(c,d)"},
      {"negation reads the lower stratum",
       "atom relation source.p(atom_id: text, x: text)\natom relation source.q(atom_id: text, x: text)\n"
       "relation only_p(x: text)\nrule only_p(X) :- not source.q(_, X), source.p(_, X).",
       "source.p: 1 a; source.p: 2 b; source.q: 3 b", "only_p(a)"},
      {"intents apart from facts",
       "atom relation source.m(atom_id: text, to: text)\nrelation intent.send(to: text)\nrelation intention(to: text)\n"
       "rule intent.send(T) :- source.m(_, T).\nrule intention(T) :- source.m(_, T).",
       "source.m: 1 bob", "intention(bob) intent.send(bob)"},
      {"count, sum, min and max per group",
       "atom relation source.pay(atom_id: text, c: text, a: int)\n"
       "relation total(c: text, n: int, s: int, lo: int, hi: int)\n"
       "rule total(C, N, S, L, H) :- N = count source.pay(_, C, _), S = sum source.pay(_, C, A), A,"
       " L = min source.pay(_, C, A2), A2, H = max source.pay(_, C, A3), A3.",
       "source.pay: 1 x 5; source.pay: 2 x 7; source.pay: 3 y 2", "total(x,2,12,5,7) total(y,1,2,2,2)"},
      {"sum of integers and floats is a float text",
       "atom relation source.v(atom_id: text, a: float)\natom relation source.w(atom_id: text, a: int)\n"
       "relation s(t: float)\nrule s(T) :- T = sum source.v(_, A), A.",
       "source.v: 1 f:1.5; source.v: 2 f:2", "s(f3.5)"},
      {"aggregate comparison in clause position",
       "atom relation source.b(atom_id: text, who: text)\nrelation busy(who: text)\n"
       "rule busy(W) :- source.b(_, W), count source.b(_, W) > 1.",
       "source.b: 1 ann; source.b: 2 ann; source.b: 3 bo", "busy(ann)"},
      {"count of nothing is zero when the group is bound",
       "atom relation source.u(atom_id: text, who: text)\natom relation source.o(atom_id: text, who: text)\n"
       "relation orders(who: text, n: int)\nrule orders(W, N) :- source.u(_, W), N = count source.o(_, W).",
       "source.u: 1 ann; source.o: 2 bo", "orders(ann,0)"},
      {"assert and retract",
       "atom relation source.s(atom_id: text, x: text)\nrelation r(x: text)\nrelation later(x: text)\n"
       "rule r(X) :- source.s(_, X).\nrule retract r(X) :- r(X), X == \"b\".\nrule assert r(\"c\") :- r(\"a\").\n"
       "rule assert r(\"b\") :- r(\"a\").\nrule later(X) :- r(X).",
       "source.s: 1 a; source.s: 2 b", "later(a) later(c) r(a) r(c) +r(b) +r(c) -r(b) !r(b)"},
      {"retracting a tuple nothing derived still yields a record",
       "relation r(x: text)\nrule retract r(\"z\") :- X = 1.", "", "-r(z)"},
      {"min and max keep the earliest of equal values",
       "atom relation source.v(atom_id: text, a: int)\nrelation m(lo: int, hi: int)\n"
       "rule m(L, H) :- L = min source.v(_, A), A, H = max source.v(_, B), B.",
       "source.v: 1 5; source.v: 2 f:5.0", "m(5,5)"},
      {"integer sums saturate",
       "atom relation source.v(atom_id: text, a: int)\nrelation s(t: int)\nrule s(T) :- T = sum source.v(_, A), A.",
       "source.v: 1 9223372036854775807; source.v: 2 1", "s(9223372036854775807)"},
      {"count of nothing with an unbound group yields no row",
       "atom relation source.o(atom_id: text, who: text)\nrelation c(who: text, n: int)\n"
       "rule c(W, N) :- N = count source.o(_, W).",
       "", ""},
      {"groups follow the JSON text of their bindings",
       "atom relation source.g(atom_id: text, k: int)\nrelation c(k: int, n: int)\n"
       "rule c(K, N) :- N = count source.g(_, K).",
       "source.g: 1 9; source.g: 2 10; source.g: 3 10", "c(10,2) c(9,1)"},
      {"invariant with parameters",
       "atom relation source.bk(atom_id: text, x: int)\nrelation dummy(x: int)\n"
       "invariant at_most_one(X) :- count source.bk(_, X) <= 1.",
       "source.bk: 1 9; source.bk: 2 9; source.bk: 3 10; source.bk: 4 10; source.bk: 5 11",
       "#at_most_one(10) #at_most_one(9)"},
      {"invariant without parameters is violated when its body yields nothing",
       "atom relation source.a(atom_id: text)\ninvariant some_a() :- source.a(_).", "", "#some_a()"},
      {"comparisons across integer and float",
       "atom relation source.n(atom_id: text, v: int)\nrelation small(v: int)\n"
       "rule small(V) :- source.n(_, V), V <= 2.0, V != 1.",
       "source.n: 1 1; source.n: 2 2; source.n: 3 3", "small(2)"},
      {"timestamps compare as text",
       "atom relation source.t(atom_id: text, at: timestamp)\nrelation late(id: text)\n"
       "rule late(I) :- source.t(I, T), T > timestamp(\"2024-01-01T00:00:00.000Z\").",
       "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.source, c.rows), c.want) << c.name;
}

TEST(ShadowEvaluator, ErrorTexts) {
  const Case cases[] = {
      {"derived atom.", "relation atom.x(a: text)", "",
       "error: invalid atom relation 'atom.x': runtime atom metadata must be declared as an atom relation"},
      {"atom prefix", "atom relation orders(atom_id: text)", "",
       "error: invalid atom relation 'orders': atom relations must use source.*, candidate.*, proposal.*, or "
       "reserved runtime atom.*"},
      {"atom_id field", "atom relation source.o(id: text)", "",
       "error: invalid atom relation 'source.o': first field must be atom_id: text"},
      {"duplicate before helper", "relation r(a: text)\nrelation r(a: text)\nrule r(X) :- X = helper.f(1).", "",
       "error: relation 'r' is declared more than once"},
      {"unregistered helper", "relation r(a: int)\nrule r(X) :- X = helper.f(1), X == helper.a(2).", "",
       "error: helper 'helper.a' is not registered"},
      {"undeclared head", "relation r(a: int)\nrule s(X) :- r(X).", "",
       "error: rule head 's' references undeclared relation 's'"},
      {"head arity", "relation r(a: int)\nrule r(X, Y) :- r(X), r(Y).", "",
       "error: rule head 'r' has arity mismatch for relation 'r': expected 1 values, found 2"},
      {"body arity", "relation orders(a: int, b: int)\nrelation t(a: int)\nrule t(X) :- orders(X).", "",
       "error: t body atom 'orders' has arity mismatch for relation 'orders': expected 2 values, found 1"},
      {"aggregate undeclared", "relation order_total(t: int)\nrule order_total(T) :- T = sum order_line(A), A.", "",
       "error: order_total aggregate source 'order_line' references undeclared relation 'order_line'"},
      {"sum without value variable", "relation r(a: int)\nrelation t(n: int)\nrule t(N) :- N = sum r(X).", "",
       "error: aggregate in 't' over relation 'r' is invalid"},
      {"atom head", "atom relation source.a(atom_id: text)\nrule source.a(X) :- source.a(X).", "",
       "error: invalid atom relation 'source.a': atom relations are mapper/runtime EDB inputs and cannot be rule "
       "heads"},
      {"invariant body", "invariant i(X) :- nothing(X).", "",
       "error: invariant 'i' body atom 'nothing' references undeclared relation 'nothing'"},
      {"recursive aggregate",
       "relation r(a: int)\nrelation s(n: int)\nrule r(N) :- s(N).\nrule s(N) :- N = count r(_).", "",
       "error: recursive aggregate from 's' through 'r' is not allowed"},
      {"unstratified negation", "relation r(a: int)\nrule r(X) :- r(X), not r(X).", "",
       "error: unstratified negation cycle between r and r"},
      {"negation inside a component",
       "relation a(x: int)\nrelation b(x: int)\nrule a(X) :- b(X), not b(X).\nrule b(X) :- a(X).", "",
       "error: unstratified negation cycle between a and b"},
      {"cyclic strata across components",
       "relation a(x: int)\nrelation b(x: int)\nrelation c(x: int)\nrule a(X) :- c(X), not b(X).\nrule b(X) :- a(X).",
       "", "error: failed to assign relation strata because the dependency graph is cyclic"},
      {"typed row undeclared", "", "source.order: 1",
       "error: typed atom input references undeclared relation 'source.order'"},
      {"typed row derived", "relation r(a: int)", "r: 1",
       "error: invalid atom relation 'r': typed atom input targets a derived relation"},
      {"unbound head variable", "atom relation source.z(atom_id: text)\nrelation h(x: text)\nrule h(Y) :- source.z(X).",
       "source.z: a", "unbound"},
      {"incompatible comparison",
       "atom relation source.z(atom_id: text)\nrelation h(x: text)\nrule h(X) :- source.z(X), X < 3.", "source.z: a",
       "incompatible"},
      {"non-numeric sum",
       "atom relation source.z(atom_id: text)\nrelation h(n: int)\nrule h(N) :- N = sum source.z(X), X.", "source.z: a",
       "error: aggregate in 'h-id' over relation 'source.z' used a non-numeric value"},
      {"unbound invariant parameter",
       "atom relation source.z(atom_id: text, y: text)\ninvariant i(X, Y) :- source.z(X, _), source.z(_, Y).",
       "source.z: a b", "error: invariant 'i' references unbound variable 'Y'"},
  };
  for (const auto& c : cases) {
    std::string got = run(c.source, c.rows);
    // Rule identifiers are digests: texts that carry one are matched around it.
    if (c.want == "unbound") {
      EXPECT_TRUE(got.starts_with("error: rule:sha256:") && got.ends_with(" references unbound variable 'Y'")) << got;
    } else if (c.want == "incompatible") {
      EXPECT_TRUE(got.starts_with("error: comparison in 'rule:sha256:") && got.ends_with("' uses incompatible values"))
          << got;
    } else if (c.want.find("h-id") != std::string_view::npos) {
      EXPECT_TRUE(got.starts_with("error: aggregate in 'rule:sha256:") &&
                  got.ends_with("' over relation 'source.z' used a non-numeric value"))
          << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(ShadowEvaluator, NonConvergenceStopsAfter256Rounds) {
  rhai::Engine engine = helper::build_helper_engine();
  auto ast = engine.compile("fn inc(x) { x + 1 }");
  ASSERT_TRUE(ast);
  HelperRegistry helpers;
  helpers.insert("helper.inc", helper::HelperEntry{"inc", std::make_shared<const rhai::Ast>(std::move(*ast))});
  EXPECT_EQ(run("atom relation source.s(atom_id: text, n: int)\nrelation n(v: int)\n"
                "rule n(V) :- source.s(_, V).\nrule n(W) :- n(V), W = helper.inc(V).",
                "source.s: a 0", helpers),
            "error: evaluation did not converge in stratum 0 after 257 rounds");
}

TEST(ShadowEvaluator, CanonicalResultJson) {
  auto program = parser::parse("t.dh",
                               "atom relation source.e(atom_id: text, a: text)\nrelation seen(a: text)\n"
                               "rule seen(A) :- source.e(_, A).");
  ASSERT_TRUE(program);
  auto result = evaluate_typed_atom_rows(rows_of("source.e: 1 x"), *program);
  ASSERT_TRUE(result);
  syntax::Rule rule = program->rules[0];
  const std::string id = *compiled_rule_id(rule);
  EXPECT_EQ(to_json(*result),
            "{\"relation_strata\":{\"seen\":1,\"source.e\":0},\"facts\":[{\"relation\":\"seen\",\"values\":"
            "[{\"Text\":\"x\"}]}],\"intents\":[],\"rejected_attempts\":[],\"assertions\":[],\"retractions\":[],"
            "\"invariant_violations\":[],\"justifications\":[{\"rule_id\":\"" +
                id +
                "\",\"stratum\":1,\"bindings\":{\"A\":{\"Text\":\"x\"}},\"head_relation\":\"seen\",\"head_tuple\":"
                "[{\"Text\":\"x\"}],\"clause_witnesses\":[{\"clause_ordinal\":0,\"kind\":\"relation\",\"relation\":"
                "\"source.e\",\"tuple\":[{\"Integer\":1},{\"Text\":\"x\"}],\"bindings\":{\"A\":{\"Text\":\"x\"}}}]}],"
                "\"skipped_rules\":[],\"skipped_invariants\":[]}");
}

TEST(ShadowEvaluator, WildcardHeadFailsOnlyWhenTheBodyYieldsARow) {
  // The parser refuses wildcards in heads; a program built in memory can still hold one.
  auto program = parser::parse("t.dh", "atom relation source.z(atom_id: text)\nrelation h(x: text)\n");
  ASSERT_TRUE(program);
  syntax::Rule rule;
  rule.head = syntax::RelationAtom{"h", {syntax::term::Wildcard{}}, {}};
  rule.body.push_back(
      syntax::clause::Relation{syntax::RelationAtom{"source.z", {syntax::term::Variable{"X", {}}}, {}}});
  program->rules.push_back(rule);
  EXPECT_TRUE(evaluate_typed_atom_rows({}, *program));
  auto failed = evaluate_typed_atom_rows(rows_of("source.z: a"), *program);
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()),
            "rule 'h' uses a wildcard in the head; rule heads must fully materialize committed tuples");
}

TEST(ShadowEvaluator, RuleIdentifiersIgnoreBodyOrder) {
  auto a = parser::parse("a.dh", "rule p(X) :- q(X), r(X).\nrule p(X) :- r(X), q(X).\nrule assert p(X) :- q(X), r(X).");
  ASSERT_TRUE(a);
  const auto id0 = compiled_rule_id(a->rules[0]);
  EXPECT_EQ(*id0, *compiled_rule_id(a->rules[1]));
  EXPECT_NE(*id0, *compiled_rule_id(a->rules[2]));
  EXPECT_TRUE(id0->starts_with("rule:sha256:"));
  EXPECT_EQ(id0->size(), 5u + 7u + 64u);
}

TEST(ShadowEvaluator, MutationsTraceObservationsAndRuleIds) {
  auto program = parser::parse("t.dh",
                               "relation r(x: text)\nrelation m(x: text)\n"
                               "rule r(X) :- X = \"a\".\n"
                               "rule assert m(X) :- r(X).\nrule assert m(X) :- r(X), X != \"b\".");
  ASSERT_TRUE(program);
  std::vector<AtomInput> atoms;
  auto result = evaluate_atom_inputs_with_helpers(atoms, {}, *program, HelperRegistry{});
  ASSERT_TRUE(result) << message(result.error());
  ASSERT_EQ(result->assertions.size(), 1u);
  EXPECT_EQ(result->assertions[0].rule_ids.size(), 2u);
  EXPECT_LT(result->assertions[0].rule_ids[0], result->assertions[0].rule_ids[1]);
  EXPECT_TRUE(result->assertions[0].observation_refs.empty());
}

TEST(ShadowEvaluator, AtomBuiltinsFeedObservationReferences) {
  // The parser never writes atom builtins; build the clause by hand.
  syntax::Program program;
  auto decl = parser::parse("t.dh",
                            "relation seen(o: text)\nrelation flag(o: text)\n"
                            "rule assert flag(O) :- seen(O).");
  ASSERT_TRUE(decl);
  program = std::move(*decl);
  syntax::Rule rule;
  rule.head = syntax::RelationAtom{"seen", {syntax::term::Variable{"O", {}}}, {}};
  rule.body.push_back(syntax::clause::AtomBuiltin{
      syntax::AtomBuiltin{syntax::term::Variable{"O", {}}, "color", syntax::term::Wildcard{}, {}}});
  program.rules.push_back(rule);
  std::vector<AtomInput> atoms{{"obs:2", "color", ScalarValue::of_text("red")},
                               {"obs:1", "color", ScalarValue::of_text("blue")},
                               {"obs:3", "size", ScalarValue::of_integer(3)}};
  auto result = evaluate_atom_inputs_with_helpers(atoms, {}, program, HelperRegistry{});
  ASSERT_TRUE(result) << message(result.error());
  EXPECT_EQ(summary(*result), "flag(obs:1) flag(obs:2) seen(obs:1) seen(obs:2) +flag(obs:1) +flag(obs:2)");
  EXPECT_EQ(result->assertions[0].observation_refs, std::vector<std::string>{"obs:1"});
}

std::string read_file(const std::string& path) { return test_support::slurp(path); }

syntax::Program load_starter(const std::vector<std::string>& files) {
  syntax::Program program;
  for (const auto& f : files) {
    const std::string path = std::string(TESMAR_SHADOW_TESTDATA) + "/starters/" + f;
    auto p = parser::parse(path, read_file(path));
    EXPECT_TRUE(p) << (p ? "" : diagnostics::to_string(p.error()));
    if (p) program.append(std::move(*p));
  }
  return program;
}

TEST(ShadowEvaluator, AgentsStarter) {
  const auto program =
      load_starter({"agents/ontology/schema.dh", "agents/ontology/intake/rules.dh", "agents/ontology/triage/rules.dh",
                    "agents/ontology/review/rules.dh", "agents/ontology/intents.dh", "agents/ontology/invariants.dh"});
  auto result = evaluate_typed_atom_rows(
      rows_of("source.scaffold_seed: s1 item1 hello; source.scaffold_seed: s2 item2 bye"), program);
  ASSERT_TRUE(result) << message(result.error());
  EXPECT_EQ(summary(*result),
            "intake.state(item1,hello) intake.state(item2,bye) review.state(item1,hello) review.state(item2,bye) "
            "triage.state(item1,hello) triage.state(item2,bye) intent.log.dev.pipeline_requested(item1,hello,info) "
            "intent.log.dev.pipeline_requested(item2,bye,info)");
  EXPECT_EQ(result->relation_strata.at("source.scaffold_seed"), 0u);
  EXPECT_EQ(result->relation_strata.at("scaffold.intent_requires_review_gap"), 5u);
  EXPECT_EQ(result->justifications.size(), 8u);
}

TEST(ShadowEvaluator, BasicStarterNeedsItsHelper) {
  const auto program =
      load_starter({"basic/ontology/schema.dh", "basic/ontology/rules.dh", "basic/ontology/intents.dh"});
  const auto rows = rows_of("source.booking_request: a1 r1 Ann@X.org s1; source.booking_request: a2 r1 bob@x.org s2");
  auto plain = evaluate_typed_atom_rows(rows, program);
  ASSERT_FALSE(plain);
  EXPECT_EQ(message(plain.error()), "helper 'helper.normalize_email' is not registered");

  rhai::Engine engine = helper::build_helper_engine();
  auto ast = engine.compile("fn normalize(e) { let t = e; t.make_lower(); t }");
  ASSERT_TRUE(ast) << rhai::message(ast.error());
  HelperRegistry helpers;
  helpers.insert("helper.normalize_email",
                 helper::HelperEntry{"normalize", std::make_shared<const rhai::Ast>(std::move(*ast))});
  auto result = evaluate_atom_inputs_with_helpers({}, rows, program, helpers);
  ASSERT_TRUE(result) << message(result.error());
  EXPECT_EQ(summary(*result),
            "booking.request_normalized(r1,ann@x.org,s1) booking.request_normalized(r1,bob@x.org,s2) "
            "booking.request_received(r1,Ann@X.org,s1) booking.request_received(r1,bob@x.org,s2) "
            "#one_booking_request_received(r1)");
}

}  // namespace
}  // namespace tesmar::shadow::evaluator
