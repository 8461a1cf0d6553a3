// The rule program has two JSON codecs on purpose: the front end writes it (cli/lang/ir_json)
// and the runtime evaluator reads it (shell/evaluator/ontology_json). These tests hold them to
// one format: random programs written by either codec are read by the other and written back
// byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/lang/ir_json.hpp"
#include "cli/lang/parser.hpp"
#include "shell/evaluator/ontology_json.hpp"

namespace tesmar {
namespace {

class Source {
 public:
  explicit Source(std::uint32_t seed) : rng_(seed) {}

  // A program text that parses, with every declaration, rule, clause, term and literal form.
  std::string program() {
    std::string text;
    for (int i = 0, n = below(4); i < n; ++i) text += relation() + "\n";
    for (int i = 0, n = 1 + below(5); i < n; ++i) text += rule() + "\n";
    for (int i = 0, n = below(3); i < n; ++i) text += invariant() + "\n";
    return text;
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
  }

  std::string name() {
    static const std::vector<std::string> kNames = {"a",           "b.c",
                                                    "source.s",    "candidate.k",
                                                    "proposal.p",  "decision.accepted.x.y",
                                                    "intent.send", "atom.observed_at"};
    return pick(kNames);
  }
  std::string variable() { return pick(std::vector<std::string>{"x", "y", "Z", "_v", "n"}); }
  std::string literal() {
    switch (below(7)) {
      case 0:
        return std::to_string(std::uniform_int_distribution<long long>(-1'000'000, 1'000'000)(rng_));
      case 1:
        return "-9223372036854775808";
      case 2:
        return pick(std::vector<std::string>{"true", "false"});
      case 3:
        return pick(std::vector<std::string>{"1.5", "0.25", "-3.0", "10.125"});
      case 4:
        return "timestamp(\"2024-01-02T03:04:05.006Z\")";
      case 5:
        return R"("t\"\\ é\n")";
      default:
        return "\"\"";
    }
  }
  std::string term() {
    switch (below(4)) {
      case 0:
        return "_";
      case 1:
        return literal();
      default:
        return variable();
    }
  }
  std::string terms(int at_most) {
    std::string out;
    for (int i = 0, n = below(at_most + 1); i < n; ++i) out += (i ? ", " : "") + term();
    return out;
  }
  std::string atom() { return name() + "(" + terms(3) + ")"; }
  std::string helper() { return pick(std::vector<std::string>{"helper.f", "helper.a.b"}) + "(" + terms(2) + ")"; }
  std::string comparator() { return pick(std::vector<std::string>{"==", "!=", "<", "<=", ">", ">="}); }
  std::string aggregate() {
    const std::string op = pick(std::vector<std::string>{"count", "sum", "min", "max"});
    std::string text = op + " " + atom();
    if (op != "count" || below(2) == 0) text += ", " + variable();
    return text;
  }
  // Aggregates are placed last in a body: a following clause that begins with a name could
  // otherwise be read as the aggregate's value variable.
  std::string clause(bool& is_aggregate) {
    const int kind = below(9);
    is_aggregate = kind == 4 || kind == 5;
    switch (kind) {
      case 0:
        return "not " + atom();
      case 1:
        return "atom(" + term() + ", \"" + pick(std::vector<std::string>{"p", "status", "a.b"}) + "\", " + term() + ")";
      case 2:
        // A clause that begins with `timestamp(` is a relation atom, so the left side is a name.
        return variable() + " " + comparator() + " " + (below(2) ? term() : helper());
      case 3:
        return variable() + " = " + pick(std::vector<std::string>{term(), helper()});
      case 4:
        return variable() + " = " + aggregate();
      case 5:
        return pick(std::vector<std::string>{"count", "sum", "min", "max"}) + " " + atom() + " " + comparator() + " " +
               term();
      default:
        return atom();
    }
  }
  std::string body() {
    std::vector<std::string> plain, aggregates;
    for (int i = 0, n = 1 + below(4); i < n; ++i) {
      bool aggregate = false;
      std::string c = clause(aggregate);
      (aggregate ? aggregates : plain).push_back(std::move(c));
    }
    plain.insert(plain.end(), aggregates.begin(), aggregates.end());
    std::string out;
    for (std::size_t i = 0; i < plain.size(); ++i) out += (i ? ", " : "") + plain[i];
    return out;
  }
  std::string relation() {
    std::string text = below(3) == 0 ? "atom relation " : "relation ";
    text += name() + "(";
    for (int i = 0, n = below(4); i < n; ++i) {
      text += (i ? ", " : "") + std::string("f") + std::to_string(i) + ": " +
              pick(std::vector<std::string>{"text", "int", "float", "bool", "timestamp"});
    }
    return text + ")";
  }
  std::string rule() {
    std::string head;
    for (int i = 0, n = below(4); i < n; ++i) head += (i ? ", " : "") + (below(2) ? variable() : literal());
    return "rule " + pick(std::vector<std::string>{"", "assert ", "retract "}) + name() + "(" + head + ") :- " +
           body() + ".";
  }
  std::string invariant() {
    std::string params;
    for (int i = 0, n = below(3); i < n; ++i) params += (i ? ", " : "") + variable();
    return "invariant i" + std::to_string(below(3)) + "(" + params + ") :- " + body() + ".";
  }

  std::mt19937 rng_;
};

TEST(RuleProgramCodecs, EachReadsWhatTheOtherWritesByteForByte) {
  Source source(20261218);
  int failures = 0;
  std::size_t clauses = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::string text = source.program();
    auto parsed = cli::lang::parser::parse("r.dh", text);
    ASSERT_TRUE(parsed) << parsed.error().message << "\n" << text;
    for (const auto& rule : parsed->rules) clauses += rule.body.size();

    // Written by the front end, read by the evaluator, written by the evaluator.
    const std::string front_end = cli::lang::ir::to_json(*parsed);
    auto lowered = shell::evaluator::program_from_json(front_end);
    ASSERT_TRUE(lowered) << core::json::message(lowered.error()) << "\n" << text;
    const std::string evaluator = shell::evaluator::to_json(*lowered);
    EXPECT_EQ(evaluator, front_end) << text;

    // Written by the evaluator, read by the front end, written by the front end.
    auto raised = cli::lang::ir::program_from_json(evaluator);
    ASSERT_TRUE(raised) << core::json::message(raised.error()) << "\n" << text;
    EXPECT_EQ(cli::lang::ir::to_json(*raised), evaluator) << text;

    // The value trees agree too (the readers' lenient path).
    auto from_tree = shell::evaluator::program_from_json_value(cli::lang::ir::to_json_value(*parsed));
    ASSERT_TRUE(from_tree) << text;
    EXPECT_EQ(shell::evaluator::to_json(*from_tree), front_end) << text;
    if (::testing::Test::HasFailure() && ++failures > 3) break;
  }
  EXPECT_GT(clauses, 5000u);
}

}  // namespace
}  // namespace tesmar
