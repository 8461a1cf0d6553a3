// The semi-naive engine must give exactly what the reference evaluation gives: the same state
// (facts, intents, mutations, contradictions, invariant violations, provenance edges with their
// justifications), the same diagnostics and the same first error. These tests compare the two
// on many small random programs (recursion, negation, aggregates, helpers, atom clauses, assert
// and retract, invariants, rule shapes) over random atoms, and check that the engine evaluates
// most of them itself rather than handing them to the reference.
#include <gtest/gtest.h>

#include <random>

#include "shell/evaluator/engine.hpp"
#include "shell/evaluator/ontology_json.hpp"
#include "shell/evaluator/runtime.hpp"
#include "shell/evaluator/test_support.hpp"

namespace tesmar::shell::evaluator {
namespace {

using namespace testing;
using S = OntologyScalarType;
using C = OntologyComparator;
using A = OntologyAggregateOp;
using CV = CanonicalValue;

// "helper.inc" adds 1 to an integer; "helper.half" halves a number into a float; any other
// call fails, as an unknown helper does.
class Helpers final : public HelperRegistry {
 public:
  std::expected<HelperCallResult, HelperRuntimeError> call(std::string_view name,
                                                           const std::vector<CV>& arguments) const override {
    if (name == "helper.inc" && arguments.size() == 1 && arguments[0].kind() == CV::Kind::Integer) {
      return HelperCallResult{"sha256:inc", CV(static_cast<long long>(arguments[0].as_integer() + 1))};
    }
    if (name == "helper.half" && arguments.size() == 1 && arguments[0].kind() == CV::Kind::Integer) {
      return HelperCallResult{"sha256:half", CV(static_cast<double>(arguments[0].as_integer()) / 2.0)};
    }
    return std::unexpected(helper_not_registered(name));
  }
};

struct Relation {
  std::string name;
  bool atom;
  std::vector<S> types;  // without the atom id
};

const std::vector<Relation>& relations() {
  static const std::vector<Relation> all = {
      {"source.a", true, {S::Int, S::Int}},
      {"source.b", true, {S::Int}},
      {"source.t", true, {S::Text, S::Int}},
      {"source.f", true, {S::Float}},
      {"p", false, {S::Int, S::Int}},
      {"q", false, {S::Int}},
      {"r", false, {S::Int, S::Int}},
      {"s", false, {S::Text, S::Int}},
      {"u", false, {S::Int}},
      {"w", false, {S::Float}},
      {"intent.go", false, {S::Int}},
      {"z", false, {S::Int, S::Int}},
  };
  return all;
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  OntologyProgram program() {
    OntologyProgram p;
    for (const auto& r : relations()) {
      OntologyRelationDecl d;
      d.name = r.name;
      if (r.atom) {
        d.origin = OntologyRelationOrigin::Atom;
        d.mapper_populated = true;
        d.fields.push_back({"atom_id", S::Text});
      }
      for (std::size_t i = 0; i < r.types.size(); ++i) d.fields.push_back({"c" + std::to_string(i), r.types[i]});
      p.relations.push_back(std::move(d));
    }
    // A productive base most programs share, then random rules, some of them recursive.
    if (chance(80)) p.rules.push_back(testing::rule("p", {V("x"), V("y")}, {rel("source.a", {W(), V("x"), V("y")})}));
    if (chance(60)) p.rules.push_back(testing::rule("q", {V("x")}, {rel("source.b", {W(), V("x")})}));
    if (chance(40)) p.rules.push_back(testing::rule("s", {V("t"), V("x")}, {rel("source.t", {W(), V("t"), V("x")})}));
    if (chance(30)) p.rules.push_back(testing::rule("w", {V("v")}, {rel("source.f", {W(), V("v")})}));
    if (chance(40)) {
      p.rules.push_back(testing::rule("r", {V("x"), V("z")}, {rel("p", {V("x"), V("y")}), rel("r", {V("y"), V("z")})}));
      p.rules.push_back(testing::rule("r", {V("x"), V("y")}, {rel("p", {V("x"), V("y")})}));
    }
    if (chance(20)) {
      p.rules.push_back(testing::rule("z", {V("x"), V("z")}, {rel("z", {V("x"), V("y")}), rel("z", {V("y"), V("z")})}));
      p.rules.push_back(testing::rule("z", {V("x"), V("y")}, {rel("source.a", {W(), V("x"), V("y")})}));
    }
    const int rules = 1 + pick(7);
    for (int i = 0; i < rules; ++i) p.rules.push_back(rule());
    if (chance(40)) p.invariants.push_back(invariant());
    return p;
  }

  std::vector<EvaluatorRuleShape> shapes(std::size_t n) {
    std::vector<EvaluatorRuleShape> out;
    if (chance(40)) return out;
    for (std::size_t i = 0; i < n; ++i) {
      const int k = pick(10);
      out.push_back(k < 4   ? EvaluatorRuleShape::StarQuery
                    : k < 7 ? EvaluatorRuleShape::Guarded
                            : EvaluatorRuleShape::Unconstrained);
    }
    return out;
  }

  std::vector<CheckpointAtomBatch> batches() {
    std::vector<CheckpointAtomBatch> out;
    const int n = 1 + pick(5);
    int atom_number = 0;
    for (int b = 0; b < n; ++b) {
      CheckpointAtomBatch batch;
      batch.observation_id = static_cast<std::uint64_t>(b + 1);
      batch.observation_ref = "obs:" + std::to_string(b + 1);
      batch.batch_id = "batch:" + std::to_string(b + 1);
      batch.observed_at = "2026-01-01T00:00:0" + std::to_string(b) + ".000Z";
      batch.mapper_name = "m";
      batch.mapper_output_digest = "sha256:out" + std::to_string(b);
      const int atoms = pick(14);
      for (int a = 0; a < atoms; ++a) {
        const Relation& r = relations()[static_cast<std::size_t>(pick(4))];
        CanonicalAtom atom;
        atom.observation_ref = batch.observation_ref;
        atom.mapper = "m";
        atom.relation = r.name;
        // Now and then the same atom id again, in this batch or a later one.
        atom.atom_id = "atom:" + std::to_string(chance(10) ? pick(atom_number + 1) : atom_number++);
        atom.row_discriminator = core::canonical::AtomRowDiscriminator::of_ordinal(static_cast<std::uint64_t>(a));
        for (std::size_t i = 0; i < r.types.size(); ++i) {
          atom.fields.push_back(
              {"c" + std::to_string(i), i, value(r.types[i]), atom.atom_id + ":c" + std::to_string(i)});
        }
        batch.atoms.push_back(std::move(atom));
      }
      out.push_back(std::move(batch));
    }
    return out;
  }

 private:
  CV value(S type) {
    switch (type) {
      case S::Int:
        return CV(pick(4));
      case S::Text:
        return CV(std::string(1, static_cast<char>('a' + pick(3))));
      case S::Float: {
        static const double floats[] = {0.5, 1.0, 1.5, 2.0, -1.25};
        return CV(floats[pick(5)]);
      }
      default:
        return CV(true);
    }
  }

  struct Scope {
    std::vector<std::pair<std::string, S>> bound;
    int fresh = 0;
    std::string new_variable(S type) {
      std::string name = std::string(1, static_cast<char>("xyzvwk"[fresh % 6])) + std::to_string(fresh / 6);
      ++fresh;
      bound.emplace_back(name, type);
      return name;
    }
    std::optional<std::string> of_type(Generator& g, S type) {
      std::vector<std::string> options;
      for (const auto& [name, t] : bound)
        if (t == type) options.push_back(name);
      if (options.empty()) return std::nullopt;
      return options[static_cast<std::size_t>(g.pick(static_cast<int>(options.size())))];
    }
  };

  OntologyTerm literal(S type) {
    switch (type) {
      case S::Int:
        return I(pick(4));
      case S::Text:
        return T(std::string(1, static_cast<char>('a' + pick(3))));
      case S::Float:
        return OntologyTerm::literal(OntologyLiteral::of_float(chance(50) ? "1.0" : "0.5"));
      default:
        return W();
    }
  }

  // A term that reads or binds: an existing variable, a new one, a literal or a wildcard.
  OntologyTerm join_term(Scope& scope, S type, bool allow_wildcard = true) {
    const int k = pick(10);
    if (k < 4) {
      if (auto v = scope.of_type(*this, type)) return V(*v);
    }
    if (k < 7) return V(scope.new_variable(type));
    if (k < 8 || !allow_wildcard) return literal(type);
    return W();
  }

  // A term that must be bound when read.
  OntologyTerm read_term(Scope& scope, S type) {
    if (chance(85)) {
      if (auto v = scope.of_type(*this, type)) return V(*v);
    }
    if (chance(5)) return V("unbound");  // the reference fails on it
    return literal(type);
  }

  const Relation& relation(bool allow_atom = true) {
    while (true) {
      const Relation& r = relations()[static_cast<std::size_t>(pick(static_cast<int>(relations().size())))];
      if (allow_atom || !r.atom) return r;
    }
  }

  OntologyClause positive(Scope& scope) {
    if (chance(8)) {
      // atom(observation, "source.a.c0", value)
      static const char* predicates[] = {"source.a.c0", "source.b.c0", "source.t.c1", "source.f.c0"};
      const std::string predicate = predicates[pick(4)];
      const S type = predicate == "source.f.c0" ? S::Float : S::Int;
      return OntologyAtomBuiltin{join_term(scope, S::Text), predicate, join_term(scope, type)};
    }
    const Relation& r = relation();
    std::vector<OntologyTerm> terms;
    if (r.atom) terms.push_back(chance(80) ? W() : V(scope.new_variable(S::Text)));
    for (S type : r.types) terms.push_back(join_term(scope, type));
    return rel(r.name, std::move(terms));
  }

  OntologyAggregateExpr aggregate(Scope& scope, A op) {
    const Relation& r = relation();
    OntologyAggregateExpr a{op, {r.name, {}, std::nullopt}};
    if (r.atom) a.source.terms.push_back(W());
    std::optional<std::string> value;
    std::vector<std::pair<std::string, S>> fresh;
    for (S type : r.types) {
      const int k = pick(10);
      if ((op == A::Sum || op == A::Min || op == A::Max) && !value && (type == S::Int || type == S::Float) && k < 5) {
        value = "val" + std::to_string(scope.fresh++);
        a.source.terms.push_back(V(*value));
        continue;
      }
      if (k < 4) {
        if (auto v = scope.of_type(*this, type)) {
          a.source.terms.push_back(V(*v));
          continue;
        }
      }
      if (k < 7) {
        std::string name = "g" + std::to_string(scope.fresh++);
        fresh.emplace_back(name, type);
        a.source.terms.push_back(V(name));
        continue;
      }
      a.source.terms.push_back(k < 8 ? literal(type) : W());
    }
    if (op != A::Count) {
      if (!value) value = chance(80) ? std::nullopt : std::optional<std::string>("missing");
      if (!value) a.op = A::Count;
    }
    a.source.value_variable = a.op == A::Count ? std::nullopt : value;
    for (auto& f : fresh) scope.bound.push_back(f);
    return a;
  }

  std::vector<OntologyClause> body(Scope& scope) {
    std::vector<OntologyClause> out;
    const int joins = 1 + pick(3);
    for (int i = 0; i < joins; ++i) out.push_back(positive(scope));
    if (chance(35)) {
      const Relation& r = relation();
      std::vector<OntologyTerm> terms;
      if (r.atom) terms.push_back(W());
      for (S type : r.types) terms.push_back(chance(30) ? W() : read_term(scope, type));
      out.push_back(neg(r.name, std::move(terms)));
    }
    if (chance(8)) {
      static const char* predicates[] = {"source.a.c0", "source.b.c0"};
      out.push_back(OntologyNegatedAtomBuiltin{
          {chance(50) ? W() : read_term(scope, S::Text), predicates[pick(2)], read_term(scope, S::Int)}});
    }
    if (chance(35)) {
      static const C comparators[] = {C::Eq, C::NotEq, C::Lt, C::LtEq, C::Gt, C::GtEq};
      const S type = chance(85) ? S::Int : (chance(50) ? S::Float : S::Text);
      OntologyComparisonOperand right = read_term(scope, chance(90) ? type : S::Int);
      if (chance(10)) right = OntologyHelperCall{"helper.inc", {read_term(scope, S::Int)}};
      out.push_back(OntologyComparison{read_term(scope, type), comparators[pick(6)], right});
    }
    if (chance(30)) {
      const int k = pick(10);
      if (k < 3) {
        out.push_back(assign(scope.new_variable(S::Int), OntologyHelperCall{chance(90) ? "helper.inc" : "helper.nope",
                                                                            {read_term(scope, S::Int)}}));
      } else if (k < 4) {
        out.push_back(
            assign(scope.new_variable(S::Float), OntologyHelperCall{"helper.half", {read_term(scope, S::Int)}}));
      } else if (k < 5) {
        out.push_back(assign(scope.new_variable(S::Int), read_term(scope, S::Int)));
      } else {
        static const A ops[] = {A::Count, A::Sum, A::Min, A::Max};
        const A op = ops[pick(4)];
        OntologyAggregateExpr a = aggregate(scope, op);
        S result = S::Int;
        if (a.op != A::Count && a.source.value_variable) {
          // sum, min and max of floats are floats
          result = std::string(a.source.relation) == "source.f" || a.source.relation == "w" ? S::Float : S::Int;
        }
        out.push_back(assign(scope.new_variable(result), std::move(a)));
      }
    }
    if (chance(15)) {
      out.push_back(
          OntologyAggregateComparison{aggregate(scope, A::Count), chance(50) ? C::GtEq : C::LtEq, I(1 + pick(2))});
    }
    // Shuffle: planning puts the clauses back into a readable order.
    std::shuffle(out.begin(), out.end(), rng_);
    return out;
  }

  OntologyRule rule() {
    Scope scope;
    std::vector<OntologyClause> clauses = body(scope);
    const Relation& head = relation(false);
    std::vector<OntologyTerm> terms;
    for (S type : head.types) {
      if (auto v = scope.of_type(*this, type); v && chance(90)) {
        terms.push_back(V(*v));
      } else {
        terms.push_back(literal(type));
      }
    }
    std::optional<OntologyMutation> mutation;
    if (chance(12)) mutation = OntologyMutation::Assert;
    if (chance(12)) mutation = OntologyMutation::Retract;
    return {mutation, {head.name, std::move(terms)}, std::move(clauses)};
  }

  OntologyInvariant invariant() {
    Scope scope;
    OntologyInvariant inv;
    inv.name = "inv" + std::to_string(pick(3));
    inv.body = body(scope);
    for (const auto& [name, type] : scope.bound) {
      if (chance(50) && inv.parameters.size() < 2 && name.rfind("val", 0) != 0) inv.parameters.push_back(name);
    }
    return inv;
  }

  std::mt19937 rng_;
};

struct Stats {
  int compared = 0;
  int semi_naive = 0;
  int errors = 0;
  std::size_t facts = 0;
};

void compare_one(std::uint32_t seed, Stats& stats) {
  Generator g(seed);
  const OntologyProgram program = g.program();
  const auto shapes = g.shapes(program.rules.size());
  auto compiled = CompiledProgram::compile_with_options(program, true, shapes);
  if (!compiled) return;
  const EvaluatorRuntime runtime(std::move(*compiled), std::make_shared<Helpers>());
  EvaluatorCheckpointState input;
  input.observation_head = 7;
  input.atom_batches = g.batches();
  ++stats.compared;
  auto reference = runtime.evaluate_reference(input);
  EvaluatorCheckpointState copy = input;
  engine::Revision revision;
  revision.keep_json = seed % 2 == 0;
  auto fast = runtime.evaluate_semi_naive(copy, &revision);
  if (!fast) {
    EXPECT_EQ(copy, input) << "seed " << seed << ": a handed-over state must stay unchanged";
    return;
  }
  ++stats.semi_naive;
  if (reference) stats.facts += reference->first.facts.size() + reference->first.intents.size();
  const std::string context = "seed " + std::to_string(seed) + "\nprogram " + to_json(program);
  ASSERT_EQ(fast->has_value(), reference.has_value())
      << context << "\nreference: " << (reference ? "ok" : message(reference.error()))
      << "\nengine: " << (*fast ? "ok" : message(fast->error()));
  if (!reference) {
    ++stats.errors;
    EXPECT_EQ(message(fast->error()), message(reference.error())) << context;
    return;
  }
  EXPECT_EQ((*fast)->second, reference->second) << context;
  // The revision the engine writes as it goes is the reference state's, text and digest.
  EXPECT_EQ(revision.digest, *reference->first.revision_digest()) << context;
  if (revision.keep_json) {
    EXPECT_EQ(revision.json, reference->first.to_json()) << context;
  }
  if ((*fast)->first != reference->first) {
    EXPECT_EQ((*fast)->first.to_json(json::Layout::Pretty), reference->first.to_json(json::Layout::Pretty)) << context;
  }
}

TEST(EngineDifferential, RandomProgramsMatchTheReference) {
  Stats stats;
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    compare_one(seed, stats);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  // Most programs compile, and the engine evaluates most of them itself.
  EXPECT_GT(stats.compared, 900);
  EXPECT_GT(stats.semi_naive * 10, stats.compared * 7) << stats.semi_naive << " of " << stats.compared;
  EXPECT_GT(stats.facts, 5000u);
}

// A replay's attempts evaluate a state that grows by one observation at a time, carrying interned
// values, helper calls, records and the unchanged edges from one evaluation to the next. Each
// carried evaluation must give exactly what a fresh one gives: state, JSON, digest, diagnostics
// and error, also where facts go away again (negation, retraction) and atom ids come back.
void compare_carried(std::uint32_t seed, Stats& stats) {
  Generator g(seed);
  const OntologyProgram program = g.program();
  const auto shapes = g.shapes(program.rules.size());
  auto compiled = CompiledProgram::compile_with_options(program, true, shapes);
  if (!compiled) return;
  const EvaluatorRuntime runtime(std::move(*compiled), std::make_shared<Helpers>());
  std::vector<CheckpointAtomBatch> batches = g.batches();
  const std::string context = "seed " + std::to_string(seed) + "\nprogram " + to_json(program);
  EvaluationCarry carry;
  EvaluatorCheckpointState carried;
  for (std::size_t k = 0; k < batches.size(); ++k) {
    carried.atom_batches.push_back(batches[k]);
    carried.observation_head = k + 1;
    const bool keep_json = (seed + k) % 2 == 0;
    EvaluatorCheckpointState fresh = carried;
    const EvaluatorCheckpointState before = carried;
    auto want = runtime.evaluate_revision_in_place(fresh, keep_json);
    auto got = runtime.evaluate_revision_in_place(carried, keep_json, &carry);
    ++stats.compared;
    ASSERT_EQ(got.has_value(), want.has_value()) << context << "\nstep " << k;
    if (!want) {
      ++stats.errors;
      EXPECT_EQ(message(got.error()), message(want.error())) << context;
      // A failed evaluation leaves the state as it was given; the next step goes on from it.
      EXPECT_EQ(carried, before) << context;
      carried = fresh;
      continue;
    }
    stats.facts += fresh.facts.size() + fresh.intents.size();
    EXPECT_EQ(got->revision_digest, want->revision_digest) << context << "\nstep " << k;
    EXPECT_EQ(got->diagnostics, want->diagnostics) << context;
    EXPECT_EQ(got->state_json, want->state_json) << context;
    if (carried != fresh) {
      ASSERT_EQ(carried.to_json(json::Layout::Pretty), fresh.to_json(json::Layout::Pretty))
          << context << "\nstep " << k;
    }
  }
}

TEST(EngineDifferential, CarriedEvaluationsOfAGrowingStateMatchFreshOnes) {
  Stats stats;
  for (std::uint32_t seed = 1; seed <= 600; ++seed) {
    compare_carried(seed, stats);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  EXPECT_GT(stats.compared, 1000);
  EXPECT_GT(stats.facts, 5000u);
}

}  // namespace
}  // namespace tesmar::shell::evaluator
