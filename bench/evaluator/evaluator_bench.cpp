// Times `EvaluatorRuntime::evaluate` on generated workloads: a recursive path closure over a
// chain (naive rounds, one per chain link), a join of orders with customers summed per
// customer, and a stratified negation over many candidates.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shell/evaluator/runtime.hpp"

namespace {

using namespace tesmar::shell::evaluator;
using tesmar::core::canonical::CanonicalAtom;
using CV = CanonicalValue;
using S = OntologyScalarType;

OntologyTerm var(std::string name) { return OntologyTerm::variable(std::move(name)); }
OntologyTerm any() { return OntologyTerm::wildcard(); }
OntologyClause rel(std::string name, std::vector<OntologyTerm> terms) {
  return OntologyRelationAtom{std::move(name), std::move(terms)};
}

OntologyRelationDecl relation(std::string name, bool atom, std::vector<S> types) {
  OntologyRelationDecl d;
  d.name = std::move(name);
  d.origin = atom ? OntologyRelationOrigin::Atom : OntologyRelationOrigin::Derived;
  if (atom) d.fields.push_back({"atom_id", S::Text});
  for (std::size_t i = 0; i < types.size(); ++i) d.fields.push_back({"f" + std::to_string(i), types[i]});
  return d;
}

CanonicalAtom atom(std::string relation, std::string id, std::vector<CV> values) {
  CanonicalAtom a;
  a.observation_ref = "obs:" + id;
  a.mapper = "m";
  a.relation = std::move(relation);
  a.atom_id = std::move(id);
  for (std::size_t i = 0; i < values.size(); ++i)
    a.fields.push_back({"f" + std::to_string(i), i, values[i], a.atom_id + ":" + std::to_string(i)});
  return a;
}

EvaluatorCheckpointState state_of(std::vector<CanonicalAtom> atoms) {
  EvaluatorCheckpointState state;
  CheckpointAtomBatch batch;
  batch.batch_id = "batch";
  batch.observation_id = 1;
  batch.observed_at = "2026-01-01T00:00:00.000Z";
  batch.atoms = std::move(atoms);
  state.atom_batches.push_back(std::move(batch));
  return state;
}

void run(benchmark::State& bench, const OntologyProgram& program, const EvaluatorCheckpointState& input) {
  auto runtime = EvaluatorRuntime::compile_with_rule_shapes(program);
  if (!runtime) {
    bench.SkipWithError(message(runtime.error()).c_str());
    return;
  }
  std::size_t facts = 0;
  for (auto _ : bench) {
    auto result = runtime->evaluate(input);
    if (!result) {
      bench.SkipWithError(message(result.error()).c_str());
      return;
    }
    facts = result->first.facts.size();
    benchmark::DoNotOptimize(facts);
  }
  bench.counters["facts"] = static_cast<double>(facts);
}

void PathClosure(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  OntologyProgram p;
  p.relations = {relation("source.edge", true, {S::Int, S::Int}), relation("path", false, {S::Int, S::Int})};
  p.rules = {{std::nullopt, {"path", {var("x"), var("y")}}, {rel("source.edge", {any(), var("x"), var("y")})}},
             {std::nullopt,
              {"path", {var("x"), var("z")}},
              {rel("source.edge", {any(), var("x"), var("y")}), rel("path", {var("y"), var("z")})}}};
  std::vector<CanonicalAtom> atoms;
  for (int i = 0; i < n; ++i) atoms.push_back(atom("source.edge", "e" + std::to_string(i), {CV(i), CV(i + 1)}));
  run(bench, p, state_of(std::move(atoms)));
}

void OrderTotals(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  OntologyProgram p;
  p.relations = {relation("source.customer", true, {S::Text, S::Text}),
                 relation("source.order", true, {S::Text, S::Int}),
                 relation("spend", false, {S::Text, S::Text, S::Int})};
  OntologyAggregateExpr sum{OntologyAggregateOp::Sum, {"source.order", {any(), var("c"), var("a")}, "a"}};
  p.rules = {{std::nullopt,
              {"spend", {var("c"), var("region"), var("t")}},
              {rel("source.customer", {any(), var("c"), var("region")}), OntologyAssignment{"t", sum}}}};
  std::vector<CanonicalAtom> atoms;
  for (int i = 0; i < n / 10; ++i) {
    atoms.push_back(atom("source.customer", "c" + std::to_string(i),
                         {CV("cust" + std::to_string(i)), CV("r" + std::to_string(i % 7))}));
  }
  for (int i = 0; i < n; ++i) {
    atoms.push_back(
        atom("source.order", "o" + std::to_string(i), {CV("cust" + std::to_string(i % (n / 10))), CV(i % 100)}));
  }
  run(bench, p, state_of(std::move(atoms)));
}

void Negation(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  OntologyProgram p;
  p.relations = {relation("source.user", true, {S::Int}), relation("source.ban", true, {S::Int}),
                 relation("allowed", false, {S::Int})};
  p.rules = {{std::nullopt,
              {"allowed", {var("u")}},
              {rel("source.user", {any(), var("u")}), OntologyNegatedRelation{{"source.ban", {any(), var("u")}}}}}};
  std::vector<CanonicalAtom> atoms;
  for (int i = 0; i < n; ++i) atoms.push_back(atom("source.user", "u" + std::to_string(i), {CV(i)}));
  for (int i = 0; i < n; i += 3) atoms.push_back(atom("source.ban", "b" + std::to_string(i), {CV(i)}));
  run(bench, p, state_of(std::move(atoms)));
}

}  // namespace

BENCHMARK(PathClosure)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(OrderTotals)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(Negation)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
