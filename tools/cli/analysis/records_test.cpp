#include "cli/analysis/records.hpp"

#include <gtest/gtest.h>

#include "cli/analysis/program_analysis.hpp"
#include "cli/analysis/test_support.hpp"

namespace tesmar::cli::analysis {
namespace {

template <typename R>
void expect_round_trip(const R& record, std::string_view want) {
  auto text = to_json(record);
  EXPECT_EQ(text, want);
  auto back = from_json<R>(text);
  ASSERT_TRUE(back.has_value()) << json::message(back.error());
  EXPECT_EQ(*back, record);
}

TEST(AnalysisRecords, OptionalKeysLeftOutAndReadBack) {
  RuleShapeRecord plain;
  plain.rule_id = "rule:x";
  plain.head_relation = "p";
  plain.labels = {RuleShapeLabel::Unconstrained};
  expect_round_trip(plain, R"({"rule_id":"rule:x","head_relation":"p","stratum":0,"monotonicity":"monotonic",)"
                           R"("labels":["unconstrained"],"positive_body_hyperedges":[]})");

  RuleShapeRecord full = plain;
  full.mutation = RuleMutation::Retract;
  full.stratum = 2;
  full.monotonicity = MonotonicityLabel::NonMonotonic;
  full.non_monotonicity_reasons = {
      MutationRuleReason{},         NegatedRelationReason{"r"},      NegatedAtomReason{},
      AggregateSubqueryReason{"s"}, UngroundedComparisonReason{"x"}, UngroundedHelperCallReason{"helper.f", "y"}};
  full.labels = {RuleShapeLabel::Guarded, RuleShapeLabel::StarJoinFriendly};
  full.positive_body_hyperedges = {{"x", "y"}, {}};
  full.guard_atom = "q";
  full.pivot_variable = "x";
  full.aggregate_shapes = {{"s", {RuleShapeLabel::Acyclic}, {{"k"}}}};
  expect_round_trip(
      full,
      R"({"rule_id":"rule:x","head_relation":"p","mutation":"retract","stratum":2,"monotonicity":"non_monotonic",)"
      R"("non_monotonicity_reasons":[{"kind":"mutation_rule"},{"kind":"negated_relation","relation":"r"},)"
      R"({"kind":"negated_atom"},{"kind":"aggregate_subquery","relation":"s"},)"
      R"({"kind":"ungrounded_comparison","variable":"x"},)"
      R"({"kind":"ungrounded_helper_call","helper":"helper.f","variable":"y"}],)"
      R"("labels":["guarded","star_join_friendly"],"positive_body_hyperedges":[["x","y"],[]],"guard_atom":"q",)"
      R"("pivot_variable":"x","aggregate_shapes":[{"source_relation":"s","labels":["acyclic"],)"
      R"("positive_body_hyperedges":[["k"]]}]})");

  expect_round_trip(StratumMonotonicityRecord{0, {"a"}, {}, {}, MonotonicityLabel::Monotonic},
                    R"({"stratum":0,"relations":["a"],"monotonicity":"monotonic"})");
  expect_round_trip(StratumMonotonicityRecord{3, {"a", "b"}, {"c"}, {"rule:1"}, MonotonicityLabel::NonMonotonic},
                    R"({"stratum":3,"relations":["a","b"],"lower_dependencies":["c"],"rule_ids":["rule:1"],)"
                    R"("monotonicity":"non_monotonic"})");

  NamespaceReductPartition partition;
  partition.partition_id = "partition:01";
  partition.namespaces = {"root"};
  partition.relations = {"a"};
  partition.monotonic = true;
  expect_round_trip(partition, R"({"partition_id":"partition:01","namespaces":["root"],"relations":["a"],)"
                               R"("monotonicity":"monotonic","monotonic":true,"rule_ids":[],"invariants":[]})");
  partition.namespace_label = "billing.*";
  partition.strata = {0, 4};
  partition.disjoint_from = {"partition:02"};
  expect_round_trip(partition, R"({"partition_id":"partition:01","namespace_label":"billing.*","namespaces":["root"],)"
                               R"("relations":["a"],"strata":[0,4],"monotonicity":"monotonic","monotonic":true,)"
                               R"("disjoint_from":["partition:02"],"rule_ids":[],"invariants":[]})");

  expect_round_trip(RuleShapeSummary{}, R"({"total_rules":0,"guarded_count":0,"frontier_guarded_count":0,)"
                                        R"("acyclic_count":0,"star_join_friendly_count":0,"unconstrained_count":0,)"
                                        R"("unconstrained_rules":[]})");
  expect_round_trip(MonotonicitySummary{},
                    R"({"monotonic_rules":0,"non_monotonic_rules":0,"monotonic_strata":[],"non_monotonic_strata":[]})");
}

struct ReadFailure {
  std::string_view name;
  std::string_view text;
  std::string_view error;
};

template <typename R>
std::string read_error(std::string_view text) {
  auto r = from_json<R>(text);
  return r ? "ok" : json::message(r.error());
}

TEST(AnalysisRecords, ReadingFailsOnBadInput) {
  EXPECT_EQ(read_error<NonMonotonicityReason>(R"({"kind":"negated_relation"})"), "missing field `relation`");
  EXPECT_EQ(read_error<NonMonotonicityReason>(R"({"kind":"negated_atom"})"), "ok");
  EXPECT_EQ(read_error<NonMonotonicityReason>(R"({"kind":"other"})"),
            "unknown variant `other`, expected one of `mutation_rule`, `negated_relation`, `negated_atom`, "
            "`aggregate_subquery`, `ungrounded_comparison`, `ungrounded_helper_call`");
  EXPECT_EQ(read_error<NonMonotonicityReason>(R"({"kind":"negated_relation","relation":"a","relation":"b"})"),
            "duplicate field `relation` at line 1 column 52");
  EXPECT_EQ(
      read_error<NamespaceReductPartition>(
          R"({"partition_id":"p","namespaces":[],"relations":[],"rule_ids":[],"invariants":[],"monotonicity":"monotonic"})"),
      "ok");
  EXPECT_FALSE(
      from_json<NamespaceReductPartition>(
          R"({"partition_id":"p","namespaces":[],"relations":[],"rule_ids":[],"invariants":[],"monotonicity":"monotonic"})")
          ->monotonic);
  EXPECT_EQ(
      read_error<NamespaceReductPartition>(
          R"({"partition_id":"p","namespaces":[],"relations":[],"rule_ids":[],"invariants":[],"monotonic":true})"),
      "missing field `monotonicity`");
  EXPECT_EQ(read_error<StratumMonotonicityRecord>(R"({"stratum":0,"relations":["a"],"monotonicity":"sometimes"})"),
            "unknown variant `sometimes`, expected `monotonic` or `non_monotonic`");
  EXPECT_EQ(read_error<RuleShapeRecord>(R"({"rule_id":"r","head_relation":"p","stratum":0,"monotonicity":"monotonic",)"
                                        R"("labels":["round"],"positive_body_hyperedges":[]})"),
            "unknown variant `round`, expected one of `guarded`, `frontier_guarded`, `acyclic`, `star_join_friendly`, "
            "`unconstrained`");
  EXPECT_EQ(read_error<MonotonicitySummary>(R"({"monotonic_rules":"1","non_monotonic_rules":0,"monotonic_strata":[],)"
                                            R"("non_monotonic_strata":[]})"),
            "invalid type: string \"1\", expected u64");
}

TEST(AnalysisRecords, AnalysedProgramReadsBackEqual) {
  auto report = analyze_program(testing::load_testdata("orders.dh"));
  for (const auto& r : report.rule_shapes) {
    auto back = from_json<RuleShapeRecord>(to_json(r, json::Layout::Pretty));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, r);
  }
  for (const auto& p : report.namespace_reduct_partitions)
    EXPECT_EQ(*from_json<NamespaceReductPartition>(to_json(p)), p);
  for (const auto& s : report.strata) EXPECT_EQ(*from_json<StratumMonotonicityRecord>(to_json(s)), s);
}

}  // namespace
}  // namespace tesmar::cli::analysis
