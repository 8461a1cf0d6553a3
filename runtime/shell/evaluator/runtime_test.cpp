#include "shell/evaluator/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/json/reader.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/provenance.hpp"
#include "shell/evaluator/test_support.hpp"
#include "shell/helper/evaluator_helpers.hpp"

namespace tesmar::shell::evaluator {
namespace {

using namespace testing;
using S = OntologyScalarType;
using C = OntologyComparator;
using A = OntologyAggregateOp;
using CV = CanonicalValue;

// A fake helper registry: "helper.inc" adds 1 to an integer, "helper.echo" returns its first argument.
class TestHelpers final : public HelperRegistry {
 public:
  std::expected<HelperCallResult, HelperRuntimeError> call(std::string_view name,
                                                           const std::vector<CV>& arguments) const override {
    ++calls;
    if (name == "helper.inc" && arguments.size() == 1 && arguments[0].kind() == CV::Kind::Integer) {
      return HelperCallResult{"sha256:inc", CV(static_cast<long long>(arguments[0].as_integer() + 1))};
    }
    if (name == "helper.echo" && !arguments.empty()) return HelperCallResult{"sha256:echo", arguments[0]};
    return std::unexpected(helper_not_registered(name));
  }
  mutable int calls = 0;
};

CanonicalAtom atom(std::string relation, std::string id, std::vector<std::pair<std::string, CV>> fields,
                   std::string ref = "obs:1") {
  CanonicalAtom a;
  a.observation_ref = std::move(ref);
  a.mapper = "m";
  a.relation = std::move(relation);
  a.atom_id = std::move(id);
  a.row_discriminator = core::canonical::AtomRowDiscriminator::of_ordinal(0);
  std::uint64_t ordinal = 0;
  for (auto& [name, value] : fields) {
    a.fields.push_back({name, ordinal, value, a.atom_id + ":" + name});
    ++ordinal;
  }
  return a;
}

CheckpointAtomBatch batch(std::uint64_t observation, std::vector<CanonicalAtom> atoms) {
  CheckpointAtomBatch b;
  b.observation_id = observation;
  b.observation_ref = "obs:" + std::to_string(observation);
  b.batch_id = "batch:" + std::to_string(observation);
  b.observed_at = "2026-01-01T00:00:00.000Z";
  b.mapper_name = "m";
  b.mapper_output_digest = "sha256:out";
  for (auto& a : atoms) a.observation_ref = b.observation_ref;
  b.atoms = std::move(atoms);
  return b;
}

struct Outcome {
  EvaluatorCheckpointState state;
  EvaluatorRuntimeDiagnostics diagnostics;
};

std::expected<Outcome, std::string> run(const OntologyProgram& program, std::vector<CheckpointAtomBatch> batches,
                                        const std::vector<EvaluatorRuleShape>& shapes = {},
                                        std::shared_ptr<const HelperRegistry> helpers = nullptr) {
  auto compiled = CompiledProgram::compile_with_options(program, true, shapes);
  if (!compiled) return std::unexpected("build: " + message(compiled.error()));
  EvaluatorRuntime runtime(std::move(*compiled), std::move(helpers));
  EvaluatorCheckpointState state;
  state.observation_head = 9;
  state.atom_batches = std::move(batches);
  auto result = runtime.evaluate(std::move(state));
  if (!result) return std::unexpected(message(result.error()));
  return Outcome{std::move(result->first), std::move(result->second)};
}

Outcome run_ok(const OntologyProgram& program, std::vector<CheckpointAtomBatch> batches,
               const std::vector<EvaluatorRuleShape>& shapes = {},
               std::shared_ptr<const HelperRegistry> helpers = nullptr) {
  auto r = run(program, std::move(batches), shapes, std::move(helpers));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : Outcome{};
}

// "relation(v1,v2)" texts of facts, in state order.
std::vector<std::string> texts(const std::vector<MaterializedFact>& facts) {
  std::vector<std::string> out;
  for (const auto& f : facts) out.push_back(f.relation + f.value.to_json());
  return out;
}

// Edges a -> b, a chain of n edges, and paths by linear recursion.
OntologyProgram path_program() {
  OntologyProgram p;
  p.relations = {atom_relation("source.edge", {{"a", S::Int}, {"b", S::Int}}), derived("path", {S::Int, S::Int})};
  p.rules = {
      rule("path", {V("x"), V("y")}, {rel("source.edge", {W(), V("x"), V("y")})}),
      rule("path", {V("x"), V("z")}, {rel("source.edge", {W(), V("x"), V("y")}), rel("path", {V("y"), V("z")})})};
  return p;
}

std::vector<CheckpointAtomBatch> chain(int n) {
  std::vector<CheckpointAtomBatch> batches;
  for (int i = 0; i < n; ++i) {
    batches.push_back(batch(static_cast<std::uint64_t>(i + 1),
                            {atom("source.edge", "e" + std::to_string(i), {{"a", CV(i)}, {"b", CV(i + 1)}})}));
  }
  return batches;
}

TEST(Evaluate, EmptyProgramConverges) {
  const Outcome r = run_ok({}, {});
  EXPECT_TRUE(r.state.facts.empty());
  EXPECT_EQ(r.state.observation_head, 9u);
  EXPECT_EQ(r.diagnostics.to_json(), R"({"convergence_status":"converged"})");
  EXPECT_EQ(EvaluatorRuntimeDiagnostics{}.to_json(), R"({"convergence_status":"unknown"})");
}

TEST(Evaluate, RecursionConvergesAfterChainLengthPlusOneRounds) {
  const Outcome r = run_ok(path_program(), chain(4));
  ASSERT_EQ(r.diagnostics.stratum_iterations.size(), 1u);
  EXPECT_EQ(r.diagnostics.stratum_iterations[0].iterations, 5u);
  EXPECT_EQ(r.state.facts.size(), 10u);  // 4 + 3 + 2 + 1 paths
  EXPECT_EQ(r.diagnostics.to_json(),
            R"({"convergence_status":"converged","stratum_iterations":[{"stratum":0,"iterations":5}]})");
}

TEST(Evaluate, ShapedRulesDeriveWhatPlainRulesDerive) {
  const auto batches = chain(5);
  const Outcome plain = run_ok(path_program(), batches);
  const Outcome star = run_ok(path_program(), batches, {EvaluatorRuleShape::StarQuery, EvaluatorRuleShape::StarQuery});
  const Outcome guarded = run_ok(path_program(), batches, {EvaluatorRuleShape::Guarded, EvaluatorRuleShape::Guarded});
  EXPECT_EQ(texts(star.state.facts), texts(plain.state.facts));
  EXPECT_EQ(texts(guarded.state.facts), texts(plain.state.facts));
  EXPECT_EQ(star.state.facts.size(), 15u);
}

TEST(Evaluate, FactsCarryIdsAndProvenance) {
  OntologyProgram p;
  p.relations = {atom_relation("source.order", {{"customer", S::Text}, {"amount", S::Int}}), derived("big", {S::Text}),
                 derived("intent.notify", {S::Text})};
  p.rules = {rule("big", {V("c")}, {rel("source.order", {W(), V("c"), V("a")}), cmp(V("a"), C::Gt, I(100))}),
             rule("intent.notify", {V("c")}, {rel("big", {V("c")})})};
  const Outcome r = run_ok(p, {batch(1, {atom("source.order", "o1", {{"customer", CV("ann")}, {"amount", CV(500)}}),
                                         atom("source.order", "o2", {{"customer", CV("bob")}, {"amount", CV(5)}})})});
  EXPECT_EQ(texts(r.state.facts), (std::vector<std::string>{R"(big["ann"])"}));
  EXPECT_EQ(texts(r.state.intents), (std::vector<std::string>{R"(intent.notify["ann"])"}));
  EXPECT_EQ(r.state.facts[0].fact_id, fact_id("big", {CV("ann")}));
  // big: one rule edge and one atom-row edge; the intent: one rule edge and one fact edge.
  std::map<std::string, std::vector<std::string>> kinds;
  for (const auto& e : r.state.provenance_edges)
    kinds[e.derived_id].push_back(e.source_kind + "#" + std::to_string(e.edge_ordinal));
  EXPECT_EQ(kinds[r.state.facts[0].fact_id], (std::vector<std::string>{"atom_row#0", "rule#1"}));
  EXPECT_EQ(kinds[r.state.intents[0].fact_id], (std::vector<std::string>{"fact#0", "rule#1"}));
  EXPECT_EQ(r.diagnostics.stratum_iterations.size(), 2u);
  EXPECT_EQ(r.diagnostics.stratum_iterations[0].iterations, 2u);
}

TEST(Evaluate, StratifiedNegationSeesLowerStrata) {
  OntologyProgram p;
  p.relations = {atom_relation("source.user", {{"name", S::Text}}), atom_relation("source.ban", {{"name", S::Text}}),
                 derived("banned", {S::Text}), derived("allowed", {S::Text})};
  p.rules = {rule("allowed", {V("n")}, {neg("banned", {V("n")}), rel("source.user", {W(), V("n")})}),
             rule("banned", {V("n")}, {rel("source.ban", {W(), V("n")})})};
  const Outcome r = run_ok(
      p, {batch(1, {atom("source.user", "u1", {{"name", CV("ann")}}), atom("source.user", "u2", {{"name", CV("bob")}}),
                    atom("source.ban", "b1", {{"name", CV("bob")}})})});
  EXPECT_EQ(texts(r.state.facts), (std::vector<std::string>{R"(allowed["ann"])", R"(banned["bob"])"}));
  bool negation_edge = false;
  for (const auto& e : r.state.provenance_edges) negation_edge |= e.source_kind == "negation";
  EXPECT_TRUE(negation_edge);
}

TEST(Evaluate, AggregatesGroupAndCount) {
  OntologyProgram p;
  p.relations = {atom_relation("source.order", {{"customer", S::Text}, {"amount", S::Int}}),
                 derived("total", {S::Text, S::Int}), derived("repeat", {S::Text})};
  p.rules = {rule("total", {V("c"), V("t")}, {assign("t", agg(A::Sum, "source.order", {W(), V("c"), V("a")}, "a"))}),
             rule("repeat", {V("c")},
                  {rel("source.order", {W(), V("c"), W()}),
                   OntologyAggregateComparison{agg(A::Count, "source.order", {W(), V("c"), W()}), C::GtEq, I(2)}})};
  const Outcome r = run_ok(p, {batch(1, {atom("source.order", "o1", {{"customer", CV("ann")}, {"amount", CV(5)}}),
                                         atom("source.order", "o2", {{"customer", CV("ann")}, {"amount", CV(7)}}),
                                         atom("source.order", "o3", {{"customer", CV("bob")}, {"amount", CV(1)}})})});
  EXPECT_EQ(texts(r.state.facts),
            (std::vector<std::string>{R"(repeat["ann"])", R"(total["ann",12])", R"(total["bob",1])"}));
}

TEST(Evaluate, AssertAndRetractMakeContradictions) {
  OntologyProgram p;
  p.relations = {atom_relation("source.flag", {{"name", S::Text}, {"on", S::Bool}}), derived("enabled", {S::Text})};
  p.rules = {rule("enabled", {V("n")}, {rel("source.flag", {W(), V("n"), W()})}),
             rule("enabled", {V("n")},
                  {rel("source.flag", {W(), V("n"), OntologyTerm::literal(OntologyLiteral::of_boolean(true))})},
                  OntologyMutation::Assert),
             rule("enabled", {V("n")},
                  {rel("source.flag", {W(), V("n"), OntologyTerm::literal(OntologyLiteral::of_boolean(false))})},
                  OntologyMutation::Retract)};
  const Outcome r = run_ok(p, {batch(1, {atom("source.flag", "f1", {{"name", CV("a")}, {"on", CV(true)}}),
                                         atom("source.flag", "f2", {{"name", CV("b")}, {"on", CV(false)}})}),
                               batch(2, {atom("source.flag", "f3", {{"name", CV("a")}, {"on", CV(false)}})})});
  // "a" is asserted and retracted; "b" is derived but retracted.
  EXPECT_TRUE(r.state.facts.empty()) << texts(r.state.facts)[0];
  ASSERT_EQ(r.state.assertions.size(), 1u);
  ASSERT_EQ(r.state.retractions.size(), 2u);
  ASSERT_EQ(r.state.contradictions.size(), 1u);
  const auto& c = r.state.contradictions[0];
  EXPECT_EQ(c.value.to_json(), R"(["a"])");
  EXPECT_EQ(c.observation_refs, (std::vector<std::string>{"obs:1", "obs:2"}));
  EXPECT_EQ(c.rule_ids.size(), 2u);
  // The merged supports of "a" hold the assert and the retract derivations.
  EXPECT_EQ(r.state.assertions[0].observation_refs, (std::vector<std::string>{"obs:1", "obs:2"}));
  EXPECT_NE(r.state.assertions[0].mutation_id, r.state.retractions[0].mutation_id);
  std::vector<std::string> contradiction_edges;
  for (const auto& e : r.state.provenance_edges) {
    if (e.derived_id == c.contradiction_id) contradiction_edges.push_back(e.source_kind);
  }
  EXPECT_EQ(contradiction_edges, (std::vector<std::string>{"assertion", "retraction"}));
}

TEST(Evaluate, InvariantsRecordViolations) {
  OntologyProgram p;
  p.relations = {atom_relation("source.a", {{"x", S::Int}}), atom_relation("source.b", {{"x", S::Int}})};
  p.invariants = {{"covered", {"x"}, {rel("source.a", {W(), V("x")}), neg("source.b", {W(), V("x")})}},
                  {"nonempty", {}, {rel("source.b", {W(), I(99)})}}};
  const Outcome r = run_ok(p, {batch(1, {atom("source.a", "a1", {{"x", CV(1)}}), atom("source.a", "a2", {{"x", CV(2)}}),
                                         atom("source.b", "b1", {{"x", CV(2)}})})});
  ASSERT_EQ(r.state.invariant_violations.size(), 2u);
  EXPECT_EQ(r.state.invariant_violations[0].invariant, "covered");
  EXPECT_EQ(r.state.invariant_violations[0].parameters.to_json(), "[2]");
  EXPECT_EQ(r.state.invariant_violations[1].invariant, "nonempty");
  EXPECT_EQ(r.state.invariant_violations[1].parameters.to_json(), "[]");
}

TEST(Evaluate, HelperCallsAndTheRoundBound) {
  auto helpers = std::make_shared<TestHelpers>();
  OntologyProgram p;
  p.relations = {atom_relation("source.n", {{"v", S::Int}}), derived("next", {S::Int}), derived("count", {S::Int})};
  p.rules = {rule("next", {V("y")},
                  {rel("source.n", {W(), V("x")}), assign("y", OntologyHelperCall{"helper.inc", {V("x")}})})};
  const Outcome r = run_ok(p, {batch(1, {atom("source.n", "n1", {{"v", CV(41)}})})}, {}, helpers);
  EXPECT_EQ(texts(r.state.facts), (std::vector<std::string>{"next[42]"}));
  bool helper_edge = false;
  for (const auto& e : r.state.provenance_edges) helper_edge |= e.source_kind == "helper";
  EXPECT_TRUE(helper_edge);

  p.rules.push_back(
      rule("count", {V("y")}, {rel("count", {V("x")}), assign("y", OntologyHelperCall{"helper.inc", {V("x")}})}));
  p.rules.push_back(rule("count", {I(0)}, {}));
  auto endless = run(p, {}, {}, helpers);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error(), "stratum 0 did not reach a fixed point within 257 iterations");

  OntologyProgram unknown;
  unknown.relations = {derived("h", {S::Int})};
  unknown.rules = {rule("h", {V("y")}, {assign("y", OntologyHelperCall{"helper.nope", {}})})};
  auto failed = run(unknown, {}, {}, helpers);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "helper 'helper.nope' is not registered");
}

struct ErrorCase {
  std::string_view name;
  OntologyProgram program;
  std::vector<CheckpointAtomBatch> batches;
  std::string want;
};

TEST(Evaluate, ErrorTexts) {
  OntologyProgram typed;
  typed.relations = {atom_relation("source.a", {{"n", S::Int}}), derived("h", {S::Text})};
  typed.rules = {rule("h", {V("n")}, {rel("source.a", {W(), V("n")})})};
  const std::string typed_rule = rule_id(typed.rules[0]);
  OntologyProgram meta;
  OntologyRelationDecl observed = atom_relation("atom.observed_at", {{"observed_at", S::Timestamp}});
  observed.runtime_metadata = true;
  meta.relations = {observed};
  OntologyProgram wildcard;
  wildcard.relations = {atom_relation("source.a", {{"n", S::Int}}), derived("h", {S::Int})};
  wildcard.rules = {rule("h", {W()}, {rel("source.a", {W(), W()})})};
  OntologyProgram unbound;
  unbound.relations = {derived("h", {S::Int})};
  unbound.rules = {rule("h", {V("y")}, {cmp(V("y"), C::Eq, I(1))})};
  OntologyProgram incomparable;
  incomparable.relations = {derived("h", {S::Int})};
  incomparable.rules = {rule("h", {I(1)}, {cmp(T("a"), C::Lt, I(1))})};
  ErrorCase kCases[] = {
      {"undeclared atom",
       {},
       {batch(1, {atom("source.x", "x1", {})})},
       "invalid atom row for relation 'source.x': atom row relation is not declared in the ontology"},
      {"metadata atom",
       meta,
       {batch(1, {atom("atom.observed_at", "x1", {})})},
       "invalid atom row for relation 'atom.observed_at': mapper output must target mapper-populated atom relations "
       "only"},
      {"atom type",
       typed,
       {batch(1, {atom("source.a", "a1", {{"n", CV("7")}})})},
       R"(rule 'atom_batch' produced wrong type for source.a.n (field 1): expected int, got text value "7")"},
      {"head type",
       typed,
       {batch(1, {atom("source.a", "a1", {{"n", CV(7)}})})},
       "rule '" + typed_rule + "' produced wrong type for h.c0 (field 0): expected text, got int value 7"},
      {"wildcard head",
       wildcard,
       {batch(1, {atom("source.a", "a1", {{"n", CV(7)}})})},
       "rule '" + rule_id(wildcard.rules[0]) + "' produced a wildcard in the head of relation 'h'"},
      {"unbound", unbound, {}, "rule '" + rule_id(unbound.rules[0]) + "' expected a bound variable 'y'"},
      {"incomparable", incomparable, {}, "rule 'comparison' cannot compare the provided values"},
  };
  for (auto& c : kCases) {
    auto r = run(c.program, c.batches);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

TEST(Evaluate, ObservedAtRowsForEveryAtom) {
  OntologyProgram p;
  OntologyRelationDecl observed = atom_relation("atom.observed_at", {{"observed_at", S::Timestamp}});
  observed.runtime_metadata = true;
  p.relations = {atom_relation("source.a", {{"n", S::Int}}), observed, derived("seen", {S::Int, S::Timestamp})};
  p.rules = {
      rule("seen", {V("n"), V("t")}, {rel("source.a", {V("id"), V("n")}), rel("atom.observed_at", {V("id"), V("t")})})};
  const Outcome r = run_ok(p, {batch(1, {atom("source.a", "a1", {{"n", CV(3)}})})});
  EXPECT_EQ(texts(r.state.facts), (std::vector<std::string>{R"(seen[3,"2026-01-01T00:00:00.000Z"])"}));
}

TEST(Evaluate, DeterministicAndStableCheckpoints) {
  OntologyProgram p = path_program();
  auto batches = chain(4);
  const Outcome first = run_ok(p, batches);
  std::reverse(batches.begin(), batches.end());
  const Outcome again = run_ok(p, batches);
  EXPECT_EQ(again.state, first.state);
  EXPECT_EQ(again.diagnostics, first.diagnostics);
  auto digest = first.state.revision_digest();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, hash_bytes("revision", first.state.to_json()));
  // The stored JSON reads back into the same state and the same bytes.
  const std::string text = first.state.to_json();
  auto back = EvaluatorCheckpointState::from_json(text);
  ASSERT_TRUE(back.has_value()) << core::json::message(back.error());
  EXPECT_EQ(*back, first.state);
  EXPECT_EQ(back->to_json(), text);
  // Re-evaluating a stored state gives the same state.
  auto compiled = CompiledProgram::compile_with_options(p, true, {});
  ASSERT_TRUE(compiled.has_value());
  const EvaluatorRuntime runtime(std::move(*compiled), nullptr);
  auto re = runtime.evaluate(*back);
  ASSERT_TRUE(re.has_value());
  EXPECT_EQ(re->first, first.state);
  // Stale derived lists are rebuilt from the batches alone.
  EvaluatorCheckpointState stale;
  stale.observation_head = 3;
  stale.facts = first.state.facts;
  auto cleared = runtime.evaluate(stale);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->first.facts.empty());
  EXPECT_EQ(cleared->first.observation_head, 3u);
}

TEST(Evaluate, LongSupportChainsTraceObservations) {
  // A retraction read from the end of a long derivation chain traces back to every atom of it.
  OntologyProgram p = path_program();
  p.relations.push_back(derived("hidden", {S::Int, S::Int}));
  p.rules.push_back(rule("hidden", {V("x"), V("y")}, {rel("path", {V("x"), V("y")}), cmp(V("x"), C::Eq, I(0))},
                         OntologyMutation::Retract));
  const Outcome r = run_ok(p, chain(30));
  ASSERT_EQ(r.state.retractions.size(), 30u);
  std::size_t most = 0;
  for (const auto& m : r.state.retractions) most = std::max(most, m.observation_refs.size());
  EXPECT_EQ(most, 30u);
  const auto exported = provenance_graph_export(r.state);
  EXPECT_EQ(exported.edges, r.state.provenance_edges);
  // The shadow replay's flat list: every rule edge's justification, once, by id.
  auto compiled = CompiledProgram::compile_with_options(p, false, {});
  ASSERT_TRUE(compiled.has_value());
  EvaluatorCheckpointState input;
  input.atom_batches = chain(30);
  auto detailed = EvaluatorRuntime(std::move(*compiled), nullptr).evaluate_with_supports(input);
  ASSERT_TRUE(detailed.has_value());
  const auto flat = materialize_provenance_justifications(detailed->provenance_supports);
  std::size_t rule_edges = 0;
  for (const auto& e : r.state.provenance_edges) rule_edges += e.source_kind == "rule";
  EXPECT_EQ(flat.size(), rule_edges + 30);  // plus the justifications of the retractions
  EXPECT_TRUE(std::is_sorted(flat.begin(), flat.end(),
                             [](const auto& a, const auto& b) { return a.justification_id < b.justification_id; }));
}

}  // namespace
}  // namespace tesmar::shell::evaluator

namespace tesmar::shell::evaluator {
namespace {

// A program as the front end writes it, evaluated end to end; the revision digest is pinned so
// that any change to ids, keys, record forms or order shows up here.
TEST(Evaluate, ProgramFixtureEndToEnd) {
  const auto program = testing::program_ok(testing::read_testdata("orders_program.json"));
  auto runtime = EvaluatorRuntime::compile_with_rule_shapes(program);
  ASSERT_TRUE(runtime.has_value()) << message(runtime.error());
  EvaluatorCheckpointState state;
  state.observation_head = 3;
  state.atom_batches = {batch(1, {atom("source.order", "o1", {{"customer", CV("ann")}, {"amount", CV(80)}}),
                                  atom("source.order", "o2", {{"customer", CV("bob")}, {"amount", CV(150)}})}),
                        batch(2, {atom("source.order", "o3", {{"customer", CV("ann")}, {"amount", CV(30)}})}),
                        batch(3, {atom("source.refund", "r1", {{"customer", CV("bob")}}),
                                  atom("source.refund", "r2", {{"customer", CV("eve")}})})};
  auto result = runtime->evaluate(state);
  ASSERT_TRUE(result.has_value()) << message(result.error());
  const auto& out = result->first;
  // Facts sort by relation, then by fact id.
  auto facts = texts(out.facts);
  std::sort(facts.begin(), facts.end());
  EXPECT_EQ(facts, (std::vector<std::string>{R"(customer.total["ann",110])", R"(customer.total["bob",150])",
                                             R"(customer.vip["ann"])"}));
  EXPECT_EQ(texts(out.intents), (std::vector<std::string>{R"(intent.send_gift["ann"])"}));
  ASSERT_EQ(out.retractions.size(), 2u);
  EXPECT_EQ(out.retractions[0].observation_refs, (std::vector<std::string>{"obs:3"}));
  // Every clause of the body proposes candidates: ann has orders but no refund, eve the reverse.
  std::vector<std::string> violated;
  for (const auto& v : out.invariant_violations) violated.push_back(v.parameters.to_json());
  std::sort(violated.begin(), violated.end());
  EXPECT_EQ(violated, (std::vector<std::string>{R"(["ann"])", R"(["eve"])"}));
  EXPECT_EQ(
      result->second.to_json(),
      R"({"convergence_status":"converged","stratum_iterations":[{"stratum":0,"iterations":2},{"stratum":1,"iterations":2},{"stratum":2,"iterations":2}]})");
  auto digest = out.revision_digest();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, "sha256:37936d25fdaf2d5553eb22f0cbfbaa24fed3c3f0b8d654b37b05b8d2ed173bd0");
}

}  // namespace
}  // namespace tesmar::shell::evaluator

namespace tesmar::shell::evaluator {
namespace {

TEST(Evaluate, ScriptHelpersFromSources) {
  const std::vector<helper::HelperSource> sources = {
      {helper::HelperRuntimeKind::Rhai, "fn double(x) { x * 2 }", "helpers/math.rhai"}};
  OntologyProgram p;
  p.relations = {testing::atom_relation("source.n", {{"v", OntologyScalarType::Int}}),
                 testing::derived("doubled", {OntologyScalarType::Int})};
  p.rules = {testing::rule("doubled", {testing::V("y")},
                           {testing::rel("source.n", {testing::W(), testing::V("x")}),
                            testing::assign("y", OntologyHelperCall{"helper.double", {testing::V("x")}})})};
  auto runtime = EvaluatorRuntime::compile_with_rule_shapes(p, helper::evaluator_helper_compiler(sources), {});
  ASSERT_TRUE(runtime.has_value()) << message(runtime.error());
  EvaluatorCheckpointState state;
  state.atom_batches = {batch(1, {atom("source.n", "n1", {{"v", CV(21)}})})};
  auto result = runtime->evaluate(state);
  ASSERT_TRUE(result.has_value()) << message(result.error());
  EXPECT_EQ(texts(result->first.facts), (std::vector<std::string>{"doubled[42]"}));
  auto direct = runtime->invoke_helper("helper.double", {CV(4)});
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->output, CV(8));
  EXPECT_EQ(direct->source_digest, sources[0].content_digest());
  EXPECT_EQ(message(runtime->invoke_helper("helper.nope", {}).error()), "helper 'helper.nope' is not registered");

  const std::vector<helper::HelperSource> broken = {{helper::HelperRuntimeKind::Rhai, "fn (", "helpers/bad.rhai"}};
  auto failed = EvaluatorRuntime::compile_with_rule_shapes(p, helper::evaluator_helper_compiler(broken), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, EvaluatorBuildError::Kind::Helper);
  EXPECT_NE(message(failed.error()).find("helpers/bad.rhai"), std::string::npos) << message(failed.error());
}

}  // namespace
}  // namespace tesmar::shell::evaluator
