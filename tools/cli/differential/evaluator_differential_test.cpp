// The rule language has two evaluators on purpose: the runtime's (shell/evaluator) and the second,
// portable implementation (runtime/shadow) that checks it. These tests run random stratified
// programs over random observations through both and require the same facts, intents and
// contradictions, and the same verdict when a program is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/lang/ir_json.hpp"
#include "cli/lang/parser.hpp"
#include "core/json/writer.hpp"
#include "shadow/evaluator/evaluator.hpp"
#include "shadow/parser/parser.hpp"
#include "shell/evaluator/ontology_json.hpp"
#include "shell/evaluator/runtime.hpp"

namespace tesmar {
namespace {

// The relations every random program declares; `level` orders them so that negation and
// aggregation only read lower levels (the program is stratified) while positive atoms may also
// read their own level (recursion).
struct Relation {
  std::string name;
  std::vector<char> types;  // 'i' int, 't' text; atom relations have their atom_id first, not listed
  int level;
};
const std::vector<Relation> kRelations = {
    {"source.s", {'i', 't'}, 0}, {"source.t", {'i'}, 0}, {"p", {'i', 't'}, 1},    {"q", {'i'}, 2},
    {"r", {'i', 'i'}, 3},        {"w", {'t'}, 3},        {"intent.go", {'i'}, 4}, {"intent.tell", {'t'}, 4},
};

std::string declarations() {
  std::string text;
  for (const auto& r : kRelations) {
    text += r.level == 0 ? "atom relation " + r.name + "(atom_id: text" : "relation " + r.name + "(";
    for (std::size_t i = 0; i < r.types.size(); ++i) {
      text += (i || r.level == 0 ? ", " : "") + std::string("f") + std::to_string(i) +
              (r.types[i] == 'i' ? ": int" : ": text");
    }
    text += ")\n";
  }
  return text;
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string program() {
    std::string text = declarations();
    for (int i = 0, n = 1 + below(6); i < n; ++i) text += rule() + "\n";
    // Now and then a program both must refuse: a negation cycle, or a head variable no clause binds.
    if (below(20) == 0) text += below(2) ? "rule q(A) :- q(A), not q(A).\n" : "rule w(B) :- source.t(_, A).\n";
    // Now and then a tuple both asserted and retracted: a contradiction, when the rows allow.
    if (below(4) == 0) {
      const std::string head = below(2) ? "q(A)" : "intent.go(A)";
      text += "rule assert " + head + " :- source.t(_, A).\n";
      text += "rule retract " + head + " :- source.t(_, A), A " + comparator() + " " + literal('i') + ".\n";
    }
    return text;
  }

  // Rows of source.s and source.t: atom id, then the fields.
  struct Row {
    std::string relation;
    std::string id;
    std::vector<std::string> values;  // ints as digits, texts quoted with '
  };
  std::vector<Row> rows() {
    std::vector<Row> out;
    for (int i = 0, n = 1 + below(8); i < n; ++i) {
      Row row;
      row.relation = below(3) ? "source.s" : "source.t";
      row.id = "o" + std::to_string(i + 1);
      row.values.push_back(std::to_string(below(4)));
      if (row.relation == "source.s") row.values.push_back(below(2) ? "'x" : "'y");
      out.push_back(std::move(row));
    }
    return out;
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < percent; }

  struct Body {
    std::vector<std::string> clauses;
    std::vector<std::string> ints;  // bound variables by type
    std::vector<std::string> texts;
    int fresh = 0;
  };

  const Relation& relation_at(int max_level, bool strictly_below) {
    for (;;) {
      const auto& r = kRelations[static_cast<std::size_t>(below(static_cast<int>(kRelations.size())))];
      if (strictly_below ? r.level < max_level : r.level <= max_level) return r;
    }
  }
  std::string literal(char type) { return type == 'i' ? std::to_string(below(4)) : (below(2) ? "\"x\"" : "\"y\""); }
  std::string fresh(Body& b, char type) {
    std::string v = std::string(type == 'i' ? "A" : "B") + std::to_string(b.fresh++);
    (type == 'i' ? b.ints : b.texts).push_back(v);
    return v;
  }
  std::string bound(Body& b, char type) {
    const auto& vars = type == 'i' ? b.ints : b.texts;
    if (vars.empty()) return literal(type);
    return vars[static_cast<std::size_t>(below(static_cast<int>(vars.size())))];
  }
  // Terms of a positive atom: new variables, bound ones, literals and wildcards.
  std::string positive(Body& b, const Relation& r) {
    std::string text = r.name + "(";
    if (r.level == 0) text += "_";
    for (std::size_t i = 0; i < r.types.size(); ++i) {
      if (i || r.level == 0) text += ", ";
      const int roll = below(10);
      text += roll < 5 ? fresh(b, r.types[i]) : roll < 7 ? bound(b, r.types[i]) : roll < 8 ? literal(r.types[i]) : "_";
    }
    return text + ")";
  }
  // Terms of a negated atom or an aggregate source: bound variables, literals and wildcards only.
  std::string closed(Body& b, const Relation& r, std::string* value_var = nullptr) {
    std::string text = r.name + "(";
    if (r.level == 0) text += "_";
    bool valued = false;
    for (std::size_t i = 0; i < r.types.size(); ++i) {
      if (i || r.level == 0) text += ", ";
      if (value_var && !valued && r.types[i] == 'i' && below(2) == 0) {
        *value_var = "V" + std::to_string(b.fresh++);
        text += *value_var;
        valued = true;
        continue;
      }
      const int roll = below(10);
      text += roll < 5 ? bound(b, r.types[i]) : roll < 7 ? literal(r.types[i]) : "_";
    }
    return text + ")";
  }
  std::string comparator() {
    static const char* kOps[] = {"==", "!=", "<", "<=", ">", ">="};
    return kOps[below(6)];
  }

  std::string rule() {
    const Relation* head = nullptr;
    do {
      head = &kRelations[static_cast<std::size_t>(below(static_cast<int>(kRelations.size())))];
    } while (head->level == 0);
    const int mutation = below(10);  // 0: assert, 1: retract, else plain
    Body b;
    // Aggregates come last: the second implementation reads "agg(...), name." or
    // "agg(...), source.s(...)" with `name`/`source` as the aggregate's value variable, where
    // the front end looks further ahead; both read an aggregate at the end of a body alike.
    std::vector<std::string> aggregates;
    // Mutations read strictly lower levels; plain rules may recurse through positive atoms.
    b.clauses.push_back(positive(b, relation_at(head->level, mutation < 2)));
    for (int i = 0, n = below(4); i < n; ++i) {
      const int roll = below(10);
      if (roll < 3) {
        b.clauses.push_back(positive(b, relation_at(head->level, mutation < 2)));
      } else if (roll < 5) {
        b.clauses.push_back("not " + closed(b, relation_at(head->level, true)));
      } else if (roll < 7) {
        const char type = b.texts.empty() || below(3) ? 'i' : 't';
        const std::string op = type == 't' ? (below(2) ? "==" : "!=") : comparator();
        b.clauses.push_back(bound(b, type) + " " + op + " " + (below(2) ? bound(b, type) : literal(type)));
      } else if (roll < 9) {
        const Relation& source = relation_at(head->level, true);
        std::string value;
        const int op = below(4);
        std::string clause = closed(b, source, op == 0 ? nullptr : &value);
        if (op != 0 && value.empty()) {
          clause = "count " + clause;
        } else {
          clause = std::string(op == 0 ? "count " : op == 1 ? "sum " : op == 2 ? "min " : "max ") + clause;
          if (!value.empty()) clause += ", " + value;
        }
        if (below(2)) {
          aggregates.push_back(fresh(b, 'i') + " = " + clause);
        } else {
          aggregates.push_back(clause + " " + comparator() + " " + literal('i'));
        }
      } else {
        const std::string v = fresh(b, 'i');
        b.clauses.push_back(v + " = " + literal('i'));
      }
    }
    b.clauses.insert(b.clauses.end(), aggregates.begin(), aggregates.end());
    std::string text = "rule ";
    if (mutation == 0) text += "assert ";
    if (mutation == 1) text += "retract ";
    text += head->name + "(";
    for (std::size_t i = 0; i < head->types.size(); ++i) {
      text += (i ? ", " : "") + (below(5) ? bound(b, head->types[i]) : literal(head->types[i]));
    }
    text += ") :- ";
    for (std::size_t i = 0; i < b.clauses.size(); ++i) text += (i ? ", " : "") + b.clauses[i];
    return text + ".";
  }

  std::mt19937 rng_;
};

// "relation[json values]" texts, sorted.
struct Answer {
  bool refused = false;
  std::string why;  // the refusal's text, shown but not compared (the two word them apart)
  std::vector<std::string> facts, intents, contradictions;
};

Answer refused(std::string why) {
  Answer a;
  a.refused = true;
  a.why = std::move(why);
  return a;
}

std::string show(const Answer& a) {
  if (a.refused) return "refused";
  std::string out;
  for (const auto* list : {&a.facts, &a.intents, &a.contradictions}) {
    out += "[";
    for (const auto& s : *list) out += s + " ";
    out += "] ";
  }
  return out;
}

Answer runtime_answer(const std::string& text, const std::vector<Generator::Row>& rows) {
  using namespace shell::evaluator;
  Answer answer;
  auto parsed = cli::lang::parser::parse("r.dh", text);
  if (!parsed) return refused(parsed.error().message);
  auto program = program_from_json(cli::lang::ir::to_json(*parsed));
  if (!program) return refused(core::json::message(program.error()));
  auto runtime = EvaluatorRuntime::compile_with_rule_shapes(std::move(*program));
  if (!runtime) return refused(message(runtime.error()));
  EvaluatorCheckpointState state;
  std::uint64_t n = 0;
  for (const auto& row : rows) {
    CheckpointAtomBatch batch;
    batch.observation_id = ++n;
    batch.observation_ref = "obs:" + std::to_string(n);
    batch.batch_id = "batch:" + std::to_string(n);
    batch.observed_at = "2026-01-01T00:00:00.000Z";
    batch.mapper_name = "m";
    batch.mapper_output_digest = "sha256:m";
    CanonicalAtom atom;
    atom.observation_ref = batch.observation_ref;
    atom.mapper = "m";
    atom.relation = row.relation;
    atom.atom_id = row.id;
    atom.row_discriminator = core::canonical::AtomRowDiscriminator::of_ordinal(0);
    std::uint64_t ordinal = 0;
    for (const auto& v : row.values) {
      CanonicalValue value = v.starts_with('\'') ? CanonicalValue(v.substr(1)) : CanonicalValue(std::stoll(v));
      atom.fields.push_back({"f" + std::to_string(ordinal), ordinal, value, row.id + ":f" + std::to_string(ordinal)});
      ++ordinal;
    }
    batch.atoms.push_back(std::move(atom));
    state.observation_head = n;
    state.atom_batches.push_back(std::move(batch));
  }
  auto result = runtime->evaluate(std::move(state));
  if (!result) return refused(message(result.error()));
  for (const auto& f : result->first.facts) answer.facts.push_back(f.relation + f.value.to_json());
  for (const auto& f : result->first.intents) answer.intents.push_back(f.relation + f.value.to_json());
  for (const auto& c : result->first.contradictions) answer.contradictions.push_back(c.relation + c.value.to_json());
  return answer;
}

Answer shadow_answer(const std::string& text, const std::vector<Generator::Row>& rows) {
  using namespace shadow::evaluator;
  auto program = shadow::parser::parse("r.dh", text);
  if (!program) return refused(program.error().message);
  std::vector<TypedAtomRow> typed;
  for (const auto& row : rows) {
    TypedAtomRow t{row.relation, {ScalarValue::of_text(row.id)}};
    for (const auto& v : row.values) {
      t.values.push_back(v.starts_with('\'') ? ScalarValue::of_text(v.substr(1))
                                             : ScalarValue::of_integer(std::stoll(v)));
    }
    typed.push_back(std::move(t));
  }
  auto result = evaluate_typed_atom_rows(typed, *program);
  if (!result) return refused(message(result.error()));
  Answer answer;
  // The runtime's canonical JSON of a tuple of integers and texts.
  const auto text_of = [](const std::string& relation, const Tuple& values) {
    std::string out = relation + "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ",";
      out += values[i].kind == ScalarValue::Kind::Integer ? std::to_string(values[i].integer)
                                                          : core::json::quote(values[i].text);
    }
    return out + "]";
  };
  for (const auto& f : result->facts) answer.facts.push_back(text_of(f.relation, f.values));
  for (const auto& f : result->intents) answer.intents.push_back(text_of(f.relation, f.values));
  for (const auto& r : result->rejected_attempts) answer.contradictions.push_back(text_of(r.relation, r.values));
  return answer;
}

void sort_all(Answer& a) {
  for (auto* list : {&a.facts, &a.intents, &a.contradictions}) std::sort(list->begin(), list->end());
}

TEST(RuleEvaluators, AgreeOnFactsIntentsAndContradictions) {
  Generator generator(20261219);
  int failures = 0;
  std::map<std::string, int> seen;
  for (int round = 0; round < 1500; ++round) {
    const std::string text = generator.program();
    const auto rows = generator.rows();
    Answer runtime = runtime_answer(text, rows);
    Answer second = shadow_answer(text, rows);
    sort_all(runtime);
    sort_all(second);
    EXPECT_EQ(show(runtime), show(second)) << "runtime: " << runtime.why << "\nsecond: " << second.why << "\n" << text;
    seen[runtime.refused ? "refused: " + runtime.why.substr(0, 30) : "evaluated"]++;
    if (!runtime.refused && !runtime.facts.empty()) seen["facts"]++;
    if (!runtime.refused && !runtime.intents.empty()) seen["intents"]++;
    if (!runtime.refused && !runtime.contradictions.empty()) seen["contradictions"]++;
    if (::testing::Test::HasFailure() && ++failures > 3) break;
  }
  // Every kind of outcome occurs often enough for the comparison to mean something.
  EXPECT_GT(seen["evaluated"], 700) << seen["refused"];
  EXPECT_GT(seen["facts"], 350);
  EXPECT_GT(seen["intents"], 150);
  EXPECT_GT(seen["contradictions"], 20);
}

}  // namespace
}  // namespace tesmar
