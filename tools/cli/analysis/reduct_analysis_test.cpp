#include "cli/analysis/reduct_analysis.hpp"

#include <gtest/gtest.h>

#include "cli/analysis/test_support.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::reduct_analysis {
namespace {

using analysis::testing::load;

struct Case {
  std::string_view name;
  std::string_view source;
  std::string_view report;
};

const Case kCases[] = {
    {"empty", "", R"({"namespaces":[],"disjoint_pairs":[],"cross_namespace_edges":[]})"},
    {"all root", "relation a(x: int)\nrelation b(x: int)\nrule a(x) :- b(x).",
     R"({"namespaces":[{"namespace":"_root","relations":["a","b"],"rule_count":1}],"disjoint_pairs":[],)"
     R"("cross_namespace_edges":[]})"},
    {"two islands", "relation shipping.parcel(x: int)\nrelation billing.invoice(x: int)",
     R"({"namespaces":[{"namespace":"billing","relations":["billing.invoice"],"rule_count":0},)"
     R"({"namespace":"shipping","relations":["shipping.parcel"],"rule_count":0}],)"
     R"("disjoint_pairs":[["billing","shipping"]],"cross_namespace_edges":[]})"},
    {"one edge for repeated uses",
     "relation billing.hold(x: int)\nrelation shipping.parcel(x: int)\n"
     "rule billing.hold(x) :- shipping.parcel(x), shipping.parcel(x), not shipping.parcel(x).",
     R"({"namespaces":[{"namespace":"billing","relations":["billing.hold"],"rule_count":1},)"
     R"({"namespace":"shipping","relations":["shipping.parcel"],"rule_count":0}],"disjoint_pairs":[],)"
     R"("cross_namespace_edges":[{"from_namespace":"billing","to_namespace":"shipping","from_relation":"billing.hold",)"
     R"("to_relation":"shipping.parcel"}]})"},
    {"chain through b",
     "relation a.x(v: int)\nrelation b.x(v: int)\nrelation c.x(v: int)\nrule a.x(v) :- b.x(v).\nrule c.x(v) :- b.x(v).",
     R"({"namespaces":[{"namespace":"a","relations":["a.x"],"rule_count":1},)"
     R"({"namespace":"b","relations":["b.x"],"rule_count":0},{"namespace":"c","relations":["c.x"],"rule_count":1}],)"
     R"("disjoint_pairs":[],"cross_namespace_edges":[)"
     R"({"from_namespace":"a","to_namespace":"b","from_relation":"a.x","to_relation":"b.x"},)"
     R"({"from_namespace":"c","to_namespace":"b","from_relation":"c.x","to_relation":"b.x"}]})"},
    {"invariant couples",
     "relation x.a(v: int)\nrelation y.b(v: int)\nrelation z.c(v: int)\ninvariant both(v) :- x.a(v), count y.b(v) > 1.",
     R"({"namespaces":[{"namespace":"x","relations":["x.a"],"rule_count":0},)"
     R"({"namespace":"y","relations":["y.b"],"rule_count":0},{"namespace":"z","relations":["z.c"],"rule_count":0}],)"
     R"("disjoint_pairs":[["x","z"],["y","z"]],"cross_namespace_edges":[]})"},
};

TEST(NamespaceReductReport, NamespacesEdgesAndDisjointPairs) {
  for (const auto& c : kCases) {
    auto report = analyze_reducts(load(c.source));
    EXPECT_EQ(to_json(report), c.report) << c.name;
    auto back = report_from_json(to_json(report, json::Layout::Pretty));
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(*back, report) << c.name;
  }
}

TEST(NamespaceReductReport, DecisionRelationsBelongToTheirDomain) {
  lang::ir::Program program;
  for (const char* name : {"decision.approved.refunds.case", "decision.pending.refunds", "decision.approved."}) {
    program.relations.push_back(lang::ir::RelationDecl{name, {}, {}, {}, false, false, {}, {}});
  }
  lang::ir::Invariant invariant;
  invariant.name = "only_in_invariant";
  invariant.body.push_back(lang::ir::RelationAtom{"audit.trail", {}, {}});
  program.invariants.push_back(invariant);
  EXPECT_EQ(to_json(analyze_reducts(program)),
            R"({"namespaces":[{"namespace":"audit","relations":["audit.trail"],"rule_count":0},)"
            R"({"namespace":"decision","relations":["decision.approved.","decision.pending.refunds"],"rule_count":0},)"
            R"({"namespace":"refunds","relations":["decision.approved.refunds.case"],"rule_count":0}],)"
            R"("disjoint_pairs":[["audit","decision"],["audit","refunds"],["decision","refunds"]],)"
            R"("cross_namespace_edges":[]})");
}

std::string read_partition(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return json::message(tree.error());
  auto p = partition_from_json_value(*tree);
  return p ? p->namespace_name + " " + std::to_string(p->rule_count) : json::message(p.error());
}

TEST(NamespaceReductReport, ReadsObjectsOrFieldArrays) {
  EXPECT_EQ(read_partition(R"({"namespace":"a","relations":["a.x"]})"), "missing field `rule_count`");
  EXPECT_EQ(read_partition(R"({"namespace":"a","relations":["a.x"],"rule_count":2,"extra":true})"), "a 2");
  EXPECT_EQ(read_partition(R"(["a",["a.x"],3])"), "a 3");
  EXPECT_EQ(read_partition(R"(["a",["a.x"]])"), "invalid length 2, expected struct NamespacePartition with 3 elements");
  EXPECT_EQ(read_partition(R"({"namespace":"a","relations":["a.x"],"rule_count":"2"})"),
            "invalid type: string \"2\", expected u64");
  EXPECT_EQ(read_partition(R"({"namespace":"a","namespace":"b","relations":[],"rule_count":0})"),
            "duplicate field `namespace` at line 1 column 28");
}

}  // namespace
}  // namespace tesmar::cli::reduct_analysis
