#include "cli/analysis/program_analysis.hpp"

#include <gtest/gtest.h>

#include "cli/analysis/canonical_rule_id.hpp"
#include "cli/analysis/test_support.hpp"

namespace tesmar::cli::analysis {
namespace {

using testing::load;
using testing::load_testdata;

std::string labels_text(const std::vector<RuleShapeLabel>& labels) {
  std::string out;
  for (auto l : labels) {
    if (!out.empty()) out += ",";
    out += label_text(l);
  }
  return out;
}

std::string reasons_text(const std::vector<NonMonotonicityReason>& reasons) {
  json::Writer w;
  w.begin_array();
  for (const auto& r : reasons) write_json(w, r);
  w.end_array();
  return w.take_text();
}

// The first rule of the program, analysed alone.
RuleShapeRecord first_rule(std::string_view source) {
  auto program = load(source);
  if (program.rules.empty()) return {};
  return analyze_rule(program.rules.front(), {});
}

TEST(CanonicalRuleId, TextIsMutationHeadAndSortedBody) {
  auto program = load("relation p(x: int)\nrelation q(x: int)\nrelation r(x: int)\nrule p(x) :- r(x), q(x).");
  ASSERT_EQ(program.rules.size(), 1u);
  EXPECT_EQ(canonical_rule_text(program.rules[0]),
            R"([null,{"name":"p","terms":[{"kind":"variable","name":"x"}]},)"
            R"([{"kind":"relation","name":"q","terms":[{"kind":"variable","name":"x"}]},)"
            R"({"kind":"relation","name":"r","terms":[{"kind":"variable","name":"x"}]}]])");
  // SHA-256 of "rule:" and the text above.
  EXPECT_EQ(canonical_rule_id(program.rules[0]),
            "rule:sha256:6d9fb50cfe7ce4892e1f7342531551aa6d64906a745be865045fd6c563ae7cb5");
}

TEST(CanonicalRuleId, CoversMutationHeadAndBodyMultisetOnly) {
  auto program = load(
      "relation p(x: int)\nrelation q(x: int)\nrelation r(x: int)\n"
      "rule p(x) :- q(x), r(x).\n"          // 0
      "rule p(x) :- r(x), q(x).\n"          // 1: body order only
      "rule assert p(x) :- q(x), r(x).\n"   // 2
      "rule retract p(x) :- q(x), r(x).\n"  // 3
      "rule p(x) :- q(x), r(x), q(x).\n"    // 4: a repeated clause
      "rule p(y) :- q(y), r(y).\n");        // 5: renamed variable
  ASSERT_EQ(program.rules.size(), 6u);
  std::vector<std::string> ids;
  for (const auto& rule : program.rules) ids.push_back(canonical_rule_id(rule));
  EXPECT_EQ(ids[0], ids[1]);
  for (std::size_t i : {2u, 3u, 4u, 5u}) EXPECT_NE(ids[0], ids[i]) << i;
  EXPECT_NE(ids[2], ids[3]);
  for (const auto& id : ids) EXPECT_EQ(id.size(), 76u);

  lang::ir::Rule empty_body{std::nullopt, {"p", {}, {}}, {}, {}};
  EXPECT_EQ(canonical_rule_text(empty_body), R"([null,{"name":"p","terms":[]},[]])");
}

struct ShapeCase {
  std::string_view name;
  std::string_view source;
  std::string_view labels;
  std::string_view guard;  // "" for none
  std::string_view pivot;
  std::string_view hyperedges;
};

const ShapeCase kShapeCases[] = {
    {"guarded star", "relation p(x: int)\nrelation q(x: int, y: int)\nrule p(x) :- q(x, y).",
     "guarded,frontier_guarded,acyclic,star_join_friendly", "q", "x", "[[x,y]]"},
    {"path join on pivot",
     "relation p(x: int, z: int)\nrelation q(x: int, y: int)\nrelation r(y: int, z: int)\nrule p(x, z) :- q(x, y), "
     "r(y, z).",
     "acyclic,star_join_friendly", "", "y", "[[x,y],[y,z]]"},
    {"triangle frontier guarded",
     "relation p(x: int)\nrelation e(a: int, b: int)\nrule p(x) :- e(x, y), e(y, z), e(z, x).", "frontier_guarded", "e",
     "", "[[x,y],[y,z],[z,x]]"},
    {"triangle unconstrained",
     "relation p(x: int, y: int, z: int)\nrelation e(a: int, b: int)\nrule p(x, y, z) :- e(x, y), e(y, z), e(z, x).",
     "unconstrained", "", "", "[[x,y],[y,z],[z,x]]"},
    {"no variables", "relation p(x: int)\nrelation q(x: int)\nrule p(1) :- q(1).", "guarded,frontier_guarded,acyclic",
     "q", "", "[[]]"},
    {"negation widens the required variables",
     "relation p(x: int)\nrelation q(x: int, y: int)\nrelation r(x: int, y: int)\nrule p(x) :- q(x, z), not r(x, y), y "
     "= 1.",
     "frontier_guarded,acyclic,star_join_friendly", "q", "x", "[[x,z]]"},
    {"literal aggregate source spoils the star",
     "relation p(x: int)\nrelation q(x: int)\nrelation r(x: int)\nrule p(x) :- q(x), count r(1) > 2.",
     "guarded,frontier_guarded,acyclic", "q", "", "[[x]]"},
    {"equal edges reduce", "relation p(x: int)\nrelation q(x: int, y: int)\nrule p(x) :- q(x, y), q(y, x).",
     "guarded,frontier_guarded,acyclic", "q", "", "[[x,y],[y,x]]"},
    {"no positive atom", "relation p(x: int)\nrule p(x) :- x = 1.", "unconstrained", "", "", "[]"},
};

std::string hyperedges_text(const std::vector<std::vector<std::string>>& edges) {
  std::string out = "[";
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i > 0) out += ",";
    out += "[";
    for (std::size_t k = 0; k < edges[i].size(); ++k) out += (k > 0 ? "," : "") + edges[i][k];
    out += "]";
  }
  return out + "]";
}

TEST(RuleShape, LabelsGuardPivotAndHyperedges) {
  for (const auto& c : kShapeCases) {
    auto record = first_rule(c.source);
    EXPECT_EQ(labels_text(record.labels), c.labels) << c.name;
    EXPECT_EQ(record.guard_atom.value_or(""), c.guard) << c.name;
    EXPECT_EQ(record.pivot_variable.value_or(""), c.pivot) << c.name;
    EXPECT_EQ(hyperedges_text(record.positive_body_hyperedges), c.hyperedges) << c.name;
  }
}

TEST(RuleShape, AtomBuiltinIsAPositiveAtom) {
  lang::ir::Rule rule;
  rule.head = {"p", {lang::ir::Term::variable("v")}, {}};
  rule.body.push_back(
      lang::ir::AtomBuiltin{lang::ir::Term::variable("o"), "status", lang::ir::Term::variable("v"), {}});
  auto record = analyze_rule(rule, {});
  EXPECT_EQ(labels_text(record.labels), "guarded,frontier_guarded,acyclic,star_join_friendly");
  EXPECT_EQ(record.guard_atom.value_or(""), "atom()");
  EXPECT_EQ(hyperedges_text(record.positive_body_hyperedges), "[[o,v]]");
}

TEST(RuleShape, AggregateSourceRecords) {
  auto record = first_rule(
      "relation p(x: int, t: int)\nrelation q(x: int)\nrelation r(x: int, v: int)\n"
      "rule p(x, t) :- q(x), t = sum r(x, v), v, count r(1, _) > 0.");
  ASSERT_EQ(record.aggregate_shapes.size(), 2u);
  EXPECT_EQ(to_json(record.aggregate_shapes[0]),
            R"({"source_relation":"r","labels":["guarded","frontier_guarded","acyclic","star_join_friendly"],)"
            R"("positive_body_hyperedges":[["x","v"]]})");
  EXPECT_EQ(
      to_json(record.aggregate_shapes[1]),
      R"({"source_relation":"r","labels":["guarded","frontier_guarded","acyclic"],"positive_body_hyperedges":[[]]})");
  EXPECT_EQ(labels_text(record.labels), "acyclic");  // no atom holds t
}

struct ReasonCase {
  std::string_view name;
  std::string_view source;
  std::string_view reasons;
};

constexpr std::string_view kDecls =
    "relation p(x: int)\nrelation q(x: int, y: int)\nrelation r(x: int)\nrelation s(x: int)\n"
    "relation t(a: int, b: int, c: int)\n";

const ReasonCase kReasonCases[] = {
    {"atoms and comparisons", "rule p(x) :- q(x, y), x < y.", "[]"},
    {"retract", "rule retract p(x) :- r(x).", R"([{"kind":"mutation_rule"}])"},
    {"comparison before binding", "rule p(x) :- x > 1, r(x).", R"([{"kind":"ungrounded_comparison","variable":"x"}])"},
    {"comparison after binding", "rule p(x) :- r(x), x > 1.", "[]"},
    {"aggregate does not bind", "rule p(x) :- r(x), c = count s(x), q(x, _), c > 3.",
     R"([{"kind":"aggregate_subquery","relation":"s"},{"kind":"ungrounded_comparison","variable":"c"}])"},
    {"aggregate comparison", "rule p(x) :- r(x), count s(x) > 3.", R"([{"kind":"aggregate_subquery","relation":"s"}])"},
    {"helper over bound argument", "rule p(y) :- r(x), y = helper.f(x), y > 0.", "[]"},
    {"helper over unbound argument", "rule p(x) :- y = helper.f(z), y > 0, q(x, z).",
     R"([{"kind":"ungrounded_helper_call","helper":"helper.f","variable":"z"},)"
     R"({"kind":"ungrounded_comparison","variable":"y"}])"},
    {"helper arguments in name order", "rule p(x) :- y = helper.f(b, a, a), t(x, a, b).",
     R"([{"kind":"ungrounded_helper_call","helper":"helper.f","variable":"a"},)"
     R"({"kind":"ungrounded_helper_call","helper":"helper.f","variable":"b"}])"},
    {"helper in a comparison", "rule p(x) :- helper.f(z) > x, q(x, z).",
     R"([{"kind":"ungrounded_helper_call","helper":"helper.f","variable":"z"},)"
     R"({"kind":"ungrounded_comparison","variable":"x"}])"},
    {"same negation twice", "rule p(x) :- s(x), not r(x), not r(x).",
     R"([{"kind":"negated_relation","relation":"r"}])"},
    {"two negations", "rule p(x) :- q(x, _), not s(x), not r(x).",
     R"([{"kind":"negated_relation","relation":"s"},{"kind":"negated_relation","relation":"r"}])"},
    {"assert with negation", "rule assert p(x) :- r(x), not s(x).",
     R"([{"kind":"mutation_rule"},{"kind":"negated_relation","relation":"s"}])"},
};

TEST(Monotonicity, ReasonsInOrderWithoutRepeats) {
  for (const auto& c : kReasonCases) {
    auto record = first_rule(std::string(kDecls) + std::string(c.source));
    EXPECT_EQ(reasons_text(record.non_monotonicity_reasons), c.reasons) << c.name;
    EXPECT_EQ(record.monotonicity, c.reasons == "[]" ? MonotonicityLabel::Monotonic : MonotonicityLabel::NonMonotonic)
        << c.name;
  }
}

struct StratumView {
  std::uint64_t stratum;
  std::string relations;
  std::string lower;
  std::size_t rules;
  std::string_view monotonicity;
};

std::vector<StratumView> strata_of(const OntologyAnalysisReport& report) {
  std::vector<StratumView> out;
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
  };
  for (const auto& s : report.strata) {
    out.push_back(
        {s.stratum, join(s.relations), join(s.lower_dependencies), s.rule_ids.size(), label_text(s.monotonicity)});
  }
  return out;
}

std::string strata_text(const OntologyAnalysisReport& report) {
  std::string out;
  for (const auto& s : strata_of(report)) {
    out += std::to_string(s.stratum) + " [" + s.relations + "] lower [" + s.lower + "] rules " +
           std::to_string(s.rules) + " " + std::string(s.monotonicity) + "\n";
  }
  return out;
}

struct StrataCase {
  std::string_view name;
  std::string_view source;
  std::string_view strata;
  std::string_view summary;
};

const StrataCase kStrataCases[] = {
    {"empty program", "", "",
     R"({"monotonic_rules":0,"non_monotonic_rules":0,"monotonic_strata":[],"non_monotonic_strata":[]})"},
    {"unused relation", "relation a(x: int)", "0 [a] lower [] rules 0 monotonic\n",
     R"({"monotonic_rules":0,"non_monotonic_rules":0,"monotonic_strata":[0],"non_monotonic_strata":[]})"},
    {"chain",
     "relation base(x: int)\nrelation a(x: int)\nrelation b(x: int)\nrelation c(x: int)\n"
     "rule c(x) :- b(x).\nrule b(x) :- a(x).\nrule a(x) :- base(x).",
     "0 [base] lower [] rules 0 monotonic\n1 [a] lower [base] rules 1 monotonic\n"
     "2 [b] lower [a] rules 1 monotonic\n3 [c] lower [b] rules 1 monotonic\n",
     R"({"monotonic_rules":3,"non_monotonic_rules":0,"monotonic_strata":[0,1,2,3],"non_monotonic_strata":[]})"},
    {"mutual recursion",
     "relation base(x: int)\nrelation a(x: int)\nrelation b(x: int)\nrule a(x) :- b(x).\nrule b(x) :- a(x).\n"
     "rule a(x) :- base(x).",
     "0 [base] lower [] rules 0 monotonic\n1 [a,b] lower [base] rules 3 monotonic\n",
     R"({"monotonic_rules":3,"non_monotonic_rules":0,"monotonic_strata":[0,1],"non_monotonic_strata":[]})"},
    {"negation spreads upwards",
     "relation base(x: int)\nrelation blocked(x: int)\nrelation open(x: int)\nrelation shown(x: int)\n"
     "relation other(x: int)\n"
     "rule open(x) :- base(x), not blocked(x).\nrule shown(x) :- open(x).\nrule other(x) :- base(x).",
     "0 [base] lower [] rules 0 monotonic\n0 [blocked] lower [] rules 0 monotonic\n"
     "1 [open] lower [base,blocked] rules 1 non_monotonic\n1 [other] lower [base] rules 1 monotonic\n"
     "2 [shown] lower [open] rules 1 non_monotonic\n",
     R"({"monotonic_rules":2,"non_monotonic_rules":1,"monotonic_strata":[0,1],"non_monotonic_strata":[1,2]})"},
};

TEST(ProgramAnalysis, StrataAndMonotonicitySummary) {
  for (const auto& c : kStrataCases) {
    auto report = analyze_program(load(c.source));
    EXPECT_EQ(strata_text(report), c.strata) << c.name;
    EXPECT_EQ(to_json(report.monotonicity_summary), c.summary) << c.name;
  }
}

TEST(ProgramAnalysis, RuleRecordsCarryHeadStratum) {
  auto report = analyze_program(load_testdata("orders.dh"));
  ASSERT_FALSE(report.rule_shapes.empty());
  for (const auto& record : report.rule_shapes) {
    bool found = false;
    for (const auto& s : report.strata) {
      if (std::find(s.relations.begin(), s.relations.end(), record.head_relation) != s.relations.end()) {
        EXPECT_EQ(record.stratum, s.stratum) << record.head_relation;
        found = true;
      }
    }
    EXPECT_TRUE(found) << record.head_relation;
  }
}

TEST(ProgramAnalysis, IdenticalRulesShareOneIdListedTwice) {
  auto report = analyze_program(load("relation a(x: int)\nrelation b(x: int)\nrule a(x) :- b(x).\nrule a(x) :- b(x)."));
  ASSERT_EQ(report.strata.size(), 2u);
  ASSERT_EQ(report.strata[1].rule_ids.size(), 2u);
  EXPECT_EQ(report.strata[1].rule_ids[0], report.strata[1].rule_ids[1]);
}

TEST(ProgramAnalysis, ShapeSummaryCountsLabels) {
  auto report =
      analyze_program(load("relation p(x: int)\nrelation p3(x: int, y: int, z: int)\nrelation e(a: int, b: int)\n"
                           "rule p(x) :- e(x, y), e(y, z), e(z, x).\nrule p3(x, y, z) :- e(x, y), e(y, z), e(z, "
                           "x).\nrule p(x) :- e(x, _)."));
  const auto& s = report.rule_shape_summary;
  EXPECT_EQ(s.total_rules, 3u);
  EXPECT_EQ(s.guarded_count, 1u);
  EXPECT_EQ(s.frontier_guarded_count, 2u);
  EXPECT_EQ(s.acyclic_count, 1u);
  EXPECT_EQ(s.star_join_friendly_count, 1u);
  EXPECT_EQ(s.unconstrained_count, 1u);
  EXPECT_EQ(s.unconstrained_rules, std::vector<std::string>{report.rule_shapes[1].rule_id});
}

TEST(ComponentStrata, ChainsOfAnyLengthNeedNoDeepRecursion) {
  std::vector<std::string> nodes;
  std::vector<std::pair<std::string, std::string>> edges;
  const int n = 50000;
  for (int i = 0; i < n; ++i) nodes.push_back("r" + std::to_string(i));
  for (int i = 1; i < n; ++i) edges.emplace_back(nodes[i], nodes[i - 1]);
  auto components = strongly_connected_components(nodes, edges);
  ComponentEdges component_edges;
  for (const auto& [a, b] : edges) component_edges[components.at(a)].push_back({components.at(b), false});
  std::map<std::uint64_t, std::uint64_t> memo;
  std::set<std::uint64_t> visiting;
  EXPECT_EQ(assign_component_stratum(components.at(nodes.back()), component_edges, memo, visiting),
            static_cast<std::uint64_t>(n - 1));
}

TEST(StronglyConnectedComponents, NumbersInDiscoveryOrder) {
  auto c = strongly_connected_components({"a", "b", "c"}, {{"a", "b"}, {"b", "a"}, {"c", "a"}});
  EXPECT_EQ(c.at("a"), c.at("b"));
  EXPECT_NE(c.at("a"), c.at("c"));
  EXPECT_EQ(c.at("c"), 0u);  // nothing of another component uses c
}

struct PartitionCase {
  std::string_view name;
  std::string_view source;
  std::string_view partitions;  // one line per partition
};

const PartitionCase kPartitionCases[] = {
    {"empty", "", ""},
    {"two islands",
     "relation p(x: int)\nrelation q(x: int)\nrelation r(x: int)\nrelation s(x: int)\nrule p(x) :- q(x).\nrule r(x) :- "
     "s(x).",
     "partition:01 - [root] [p,q] strata [0,1] rules 1 inv [] monotonic\n"
     "partition:02 - [root] [r,s] strata [0,1] rules 1 inv [] monotonic\n"},
    {"invariant merges",
     "relation p(x: int)\nrelation q(x: int)\nrelation r(x: int)\nrelation s(x: int)\nrule p(x) :- q(x).\n"
     "rule r(x) :- s(x).\ninvariant both(x) :- q(x), s(x).",
     "partition:01 - [root] [p,q,r,s] strata [0,1] rules 2 inv [both] monotonic\n"},
    {"namespaces and labels",
     "relation billing.invoice(x: int)\nrelation billing.payment(x: int)\nrelation shipping.parcel(x: int)\n"
     "relation loose(x: int)\nrelation shipping.label(x: int)\n"
     "rule billing.payment(x) :- billing.invoice(x).\nrule shipping.label(x) :- shipping.parcel(x), not loose(x).",
     "partition:01 billing.* [billing] [billing.invoice,billing.payment] strata [0,1] rules 1 inv [] monotonic\n"
     "partition:02 - [root,shipping] [loose,shipping.label,shipping.parcel] strata [0,1] rules 1 inv [] "
     "non_monotonic\n"},
};

std::string partitions_text(const std::vector<NamespaceReductPartition>& partitions) {
  auto join = [](const auto& v) {
    std::string s;
    for (const auto& x : v) {
      if (!s.empty()) s += ",";
      if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>) {
        s += x;
      } else {
        s += std::to_string(x);
      }
    }
    return s;
  };
  std::string out;
  for (const auto& p : partitions) {
    out += p.partition_id + " " + p.namespace_label.value_or("-") + " [" + join(p.namespaces) + "] [" +
           join(p.relations) + "] strata [" + join(p.strata) + "] rules " + std::to_string(p.rule_ids.size()) +
           " inv [" + join(p.invariants) + "] " + std::string(label_text(p.monotonicity)) + "\n";
    EXPECT_EQ(p.monotonic, p.monotonicity == MonotonicityLabel::Monotonic);
    EXPECT_TRUE(p.disjoint_from.empty());
  }
  return out;
}

TEST(NamespacePartitions, JoinedByRulesAndInvariants) {
  for (const auto& c : kPartitionCases) {
    auto report = analyze_program(load(c.source));
    EXPECT_EQ(partitions_text(report.namespace_reduct_partitions), c.partitions) << c.name;
  }
}

TEST(NamespacePartitions, IdentifiersArePaddedToTwoDigits) {
  EXPECT_EQ(partition_id(1), "partition:01");
  EXPECT_EQ(partition_id(9), "partition:09");
  EXPECT_EQ(partition_id(10), "partition:10");
  EXPECT_EQ(partition_id(100), "partition:100");
  std::string source;
  for (int i = 0; i < 12; ++i) source += "relation r" + std::to_string(100 + i) + "(x: int)\n";
  auto report = analyze_program(load(source));
  ASSERT_EQ(report.namespace_reduct_partitions.size(), 12u);
  EXPECT_EQ(report.namespace_reduct_partitions[11].partition_id, "partition:12");
  EXPECT_EQ(report.namespace_reduct_partitions[11].relations, std::vector<std::string>{"r111"});
}

TEST(ProgramAnalysis, SameProgramSameReport) {
  auto program = load_testdata("orders.dh");
  EXPECT_EQ(analyze_program(program), analyze_program(program));
}

}  // namespace
}  // namespace tesmar::cli::analysis
