// The rule-evaluator side of the evaluator benchmarks. Each workload is generated from its size
// with a fixed pseudo-random sequence, so the same data can be handed to the yardsticks:
//
//   evaluator_bench run WORKLOAD SIZE      evaluates the workload once with
//                                          `EvaluatorRuntime::evaluate` and prints one JSON line
//                                          (seconds, derived facts, provenance edges, digest)
//   evaluator_bench emit WORKLOAD SIZE DIR writes DIR/WORKLOAD-SIZE.lp (clingo) and .sql
//                                          (sqlite3) holding the same facts and query
//
// Workloads: `chain` (transitive closure of a chain of SIZE edges), `random` (closure of SIZE
// random edges over SIZE nodes), `join` (SIZE orders joined with SIZE/10 customers and summed
// per customer) and `negation` (SIZE candidates, every third one blocked, two strata).
// `bench/evaluator/run` times all three engines on the same data, each in its own process.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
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

// splitmix64: the same sequence on every machine.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

struct Workload {
  OntologyProgram program;
  std::vector<CanonicalAtom> atoms;
  std::string clingo;  // facts and rules, showing one count
  std::string sql;     // schema, rows and one counting query
};

std::string edges_program_text(const std::vector<std::pair<int, int>>& edges, Workload& w) {
  std::string facts;
  std::string rows = "BEGIN;\nCREATE TABLE edge(x INTEGER, y INTEGER);\n";
  for (const auto& [x, y] : edges) {
    facts += "edge(" + std::to_string(x) + "," + std::to_string(y) + ").\n";
    rows += "INSERT INTO edge VALUES(" + std::to_string(x) + "," + std::to_string(y) + ");\n";
  }
  w.clingo = facts +
             "path(X,Y) :- edge(X,Y).\npath(X,Z) :- edge(X,Y), path(Y,Z).\n"
             "count(N) :- N = #count{X,Y : path(X,Y)}.\n#show count/1.\n";
  w.sql = rows +
          "COMMIT;\nCREATE INDEX edge_y ON edge(y);\nWITH RECURSIVE path(x, y) AS (SELECT x, y FROM edge UNION "
          "SELECT e.x, p.y FROM edge e JOIN path p ON e.y = p.x) SELECT count(*) FROM path;\n";
  return facts;
}

Workload closure(const std::vector<std::pair<int, int>>& edges) {
  Workload w;
  w.program.relations = {relation("source.edge", true, {S::Int, S::Int}), relation("path", false, {S::Int, S::Int})};
  w.program.rules = {{std::nullopt, {"path", {var("x"), var("y")}}, {rel("source.edge", {any(), var("x"), var("y")})}},
                     {std::nullopt,
                      {"path", {var("x"), var("z")}},
                      {rel("source.edge", {any(), var("x"), var("y")}), rel("path", {var("y"), var("z")})}}};
  for (std::size_t i = 0; i < edges.size(); ++i) {
    w.atoms.push_back(atom("source.edge", "e" + std::to_string(i), {CV(edges[i].first), CV(edges[i].second)}));
  }
  edges_program_text(edges, w);
  return w;
}

Workload chain(int n) {
  std::vector<std::pair<int, int>> edges;
  for (int i = 0; i < n; ++i) edges.emplace_back(i, i + 1);
  return closure(edges);
}

Workload random_graph(int n) {
  Random r{0x5eed0000ULL + static_cast<std::uint64_t>(n)};
  std::vector<std::pair<int, int>> edges;
  for (int i = 0; i < n; ++i) edges.emplace_back(r.below(n), r.below(n));
  return closure(edges);
}

Workload join(int n) {
  Workload w;
  const int customers = n / 10 > 0 ? n / 10 : 1;
  w.program.relations = {relation("source.customer", true, {S::Text, S::Text}),
                         relation("source.order", true, {S::Text, S::Int}),
                         relation("spend", false, {S::Text, S::Text, S::Int})};
  OntologyAggregateExpr sum{OntologyAggregateOp::Sum, {"source.order", {any(), var("c"), var("a")}, "a"}};
  w.program.rules = {{std::nullopt,
                      {"spend", {var("c"), var("region"), var("t")}},
                      {rel("source.customer", {any(), var("c"), var("region")}), OntologyAssignment{"t", sum}}}};
  std::string facts;
  std::string rows =
      "BEGIN;\nCREATE TABLE customer(c TEXT, region TEXT);\nCREATE TABLE orders(o TEXT, c TEXT, a INTEGER);\n";
  for (int i = 0; i < customers; ++i) {
    const std::string c = "cust" + std::to_string(i);
    const std::string region = "r" + std::to_string(i % 7);
    w.atoms.push_back(atom("source.customer", "c" + std::to_string(i), {CV(c), CV(region)}));
    facts += "customer(\"" + c + "\",\"" + region + "\").\n";
    rows += "INSERT INTO customer VALUES('" + c + "','" + region + "');\n";
  }
  Random r{0x0de7ULL};
  for (int i = 0; i < n; ++i) {
    const std::string o = "o" + std::to_string(i);
    const std::string c = "cust" + std::to_string(i % customers);
    const int amount = r.below(100);
    w.atoms.push_back(atom("source.order", o, {CV(c), CV(amount)}));
    facts += "order(\"" + o + "\",\"" + c + "\"," + std::to_string(amount) + ").\n";
    rows += "INSERT INTO orders VALUES('" + o + "','" + c + "'," + std::to_string(amount) + ");\n";
  }
  w.clingo = facts +
             "spend(C,R,T) :- customer(C,R), T = #sum{A,O : order(O,C,A)}.\n"
             "count(N) :- N = #count{C,R,T : spend(C,R,T)}.\n#show count/1.\n";
  w.sql = rows +
          "COMMIT;\nCREATE INDEX orders_c ON orders(c);\nSELECT count(*) FROM (SELECT c.c, c.region, SUM(o.a) FROM "
          "customer c JOIN orders o ON o.c = c.c "
          "GROUP BY c.c, c.region);\n";
  return w;
}

Workload negation(int n) {
  Workload w;
  w.program.relations = {relation("source.candidate", true, {S::Int}), relation("source.block", true, {S::Int}),
                         relation("eligible", false, {S::Int}), relation("blocked", false, {S::Int}),
                         relation("allowed", false, {S::Int})};
  w.program.rules = {{std::nullopt, {"eligible", {var("u")}}, {rel("source.candidate", {any(), var("u")})}},
                     {std::nullopt, {"blocked", {var("u")}}, {rel("source.block", {any(), var("u")})}},
                     {std::nullopt,
                      {"allowed", {var("u")}},
                      {rel("eligible", {var("u")}), OntologyNegatedRelation{{"blocked", {var("u")}}}}}};
  std::string facts;
  std::string rows = "BEGIN;\nCREATE TABLE candidate(u INTEGER);\nCREATE TABLE block(u INTEGER);\n";
  for (int i = 0; i < n; ++i) {
    w.atoms.push_back(atom("source.candidate", "u" + std::to_string(i), {CV(i)}));
    facts += "candidate(" + std::to_string(i) + ").\n";
    rows += "INSERT INTO candidate VALUES(" + std::to_string(i) + ");\n";
  }
  for (int i = 0; i < n; i += 3) {
    w.atoms.push_back(atom("source.block", "b" + std::to_string(i), {CV(i)}));
    facts += "block(" + std::to_string(i) + ").\n";
    rows += "INSERT INTO block VALUES(" + std::to_string(i) + ");\n";
  }
  w.clingo = facts +
             "eligible(U) :- candidate(U).\nblocked(U) :- block(U).\nallowed(U) :- eligible(U), not blocked(U).\n"
             "count(A+B+C) :- A = #count{U : eligible(U)}, B = #count{U : blocked(U)}, C = #count{U : allowed(U)}.\n"
             "#show count/1.\n";
  w.sql = rows +
          "COMMIT;\nCREATE INDEX block_u ON block(u);\nSELECT (SELECT count(DISTINCT u) FROM candidate) + (SELECT "
          "count(DISTINCT u) FROM block) + "
          "(SELECT count(DISTINCT u) FROM candidate c WHERE NOT EXISTS (SELECT 1 FROM block b WHERE b.u = c.u));\n";
  return w;
}

bool make(std::string_view name, int size, Workload& out) {
  if (name == "chain") {
    out = chain(size);
  } else if (name == "random") {
    out = random_graph(size);
  } else if (name == "join") {
    out = join(size);
  } else if (name == "negation") {
    out = negation(size);
  } else {
    return false;
  }
  return true;
}

EvaluatorCheckpointState state_of(std::vector<CanonicalAtom> atoms) {
  EvaluatorCheckpointState state;
  CheckpointAtomBatch batch;
  batch.batch_id = "batch";
  batch.observation_id = 1;
  batch.observation_ref = "obs";
  batch.observed_at = "2026-01-01T00:00:00.000Z";
  batch.mapper_name = "m";
  batch.atoms = std::move(atoms);
  state.observation_head = 1;
  state.atom_batches.push_back(std::move(batch));
  return state;
}

int run(const Workload& w) {
  auto runtime = EvaluatorRuntime::compile_with_rule_shapes(w.program);
  if (!runtime) {
    std::fprintf(stderr, "%s\n", message(runtime.error()).c_str());
    return 1;
  }
  EvaluatorCheckpointState input = state_of(w.atoms);
  const auto start = std::chrono::steady_clock::now();
  // What a replay does: evaluate, then digest the revision.
  auto result = runtime->evaluate_revision(std::move(input), false);
  if (!result) {
    std::fprintf(stderr, "%s\n", message(result.error()).c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t rounds = 0;
  for (const auto& s : result->diagnostics.stratum_iterations) rounds += s.iterations;
  std::printf("{\"seconds\":%.6f,\"facts\":%zu,\"edges\":%zu,\"rounds\":%llu,\"digest\":\"%s\"}\n", seconds,
              result->state.facts.size(), result->state.provenance_edges.size(),
              static_cast<unsigned long long>(rounds), result->revision_digest.c_str());
  return 0;
}

int emit(const Workload& w, const std::string& stem) {
  std::ofstream(stem + ".lp") << w.clingo;
  std::ofstream(stem + ".sql") << w.sql;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: evaluator_bench run|emit WORKLOAD SIZE [DIR]\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::string name = argv[2];
  const int size = std::stoi(argv[3]);
  Workload w;
  if (!make(name, size, w)) {
    std::fprintf(stderr, "unknown workload %s\n", name.c_str());
    return 2;
  }
  if (mode == "run") return run(w);
  if (mode == "emit" && argc == 5) return emit(w, std::string(argv[4]) + "/" + name + "-" + std::to_string(size));
  std::fprintf(stderr, "usage: evaluator_bench run|emit WORKLOAD SIZE [DIR]\n");
  return 2;
}
