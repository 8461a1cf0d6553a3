#include "studio/readers/analysis_read.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::readers {
namespace {

namespace an = cli::analysis;
constexpr auto kBuffered = SnapshotSource::BufferedEnvelope;

template <class F>
std::string error_of(std::string_view text, F read) {
  auto r = json_read::read_text(text, read);
  return r ? std::string("(accepted)") : r.error().text;
}

auto rule_shape = [](const Value& v) { return rule_shape_record_from_json(v, kBuffered); };
auto partition = [](const Value& v) { return namespace_reduct_partition_from_json(v, kBuffered); };
auto summary = [](const Value& v) { return rule_shape_summary_from_json(v, kBuffered); };

constexpr std::string_view kMinimalShape =
    R"({"rule_id":"r1","head_relation":"h","stratum":2,"monotonicity":"non_monotonic","labels":[],"positive_body_hyperedges":[]})";

std::string shape_with(std::string_view extra) {
  std::string s(kMinimalShape);
  s.pop_back();
  return s + "," + std::string(extra) + "}";
}

TEST(AnalysisRead, RuleShapeRecordDefaultsAndOptionals) {
  auto minimal = json_read::read_text(kMinimalShape, rule_shape);
  ASSERT_TRUE(minimal) << minimal.error().text;
  EXPECT_FALSE(minimal->mutation);
  EXPECT_TRUE(minimal->non_monotonicity_reasons.empty());
  EXPECT_FALSE(minimal->guard_atom);
  EXPECT_FALSE(minimal->pivot_variable);
  EXPECT_TRUE(minimal->aggregate_shapes.empty());
  EXPECT_EQ(minimal->stratum, 2u);
  EXPECT_EQ(minimal->monotonicity, an::MonotonicityLabel::NonMonotonic);

  auto full = json_read::read_text(
      shape_with(R"("mutation":"retract","guard_atom":"g","pivot_variable":null,"surplus":{"x":[1]},)"
                 R"("non_monotonicity_reasons":[{"kind":"negated_atom","relation":"ignored"},)"
                 R"({"kind":"ungrounded_helper_call","helper":"h","variable":"V"},["negated_relation","r"]])"),
      rule_shape);
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->mutation, an::RuleMutation::Retract);
  EXPECT_EQ(full->guard_atom, "g");
  EXPECT_FALSE(full->pivot_variable);
  EXPECT_EQ(full->non_monotonicity_reasons,
            (std::vector<an::NonMonotonicityReason>{an::NegatedAtomReason{}, an::UngroundedHelperCallReason{"h", "V"},
                                                    an::NegatedRelationReason{"r"}}));
  auto null_mutation = json_read::read_text(shape_with(R"("mutation":null)"), rule_shape);
  ASSERT_TRUE(null_mutation);
  EXPECT_FALSE(null_mutation->mutation);

  // The engine's own writer's form reads back to the same record.
  auto again = json_read::read_text(an::to_json(*full), rule_shape);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *full);
}

TEST(AnalysisRead, Refusals) {
  struct Case {
    std::string text;
    std::string_view want;
  };
  const Case shapes[] = {
      {shape_with(R"("non_monotonicity_reasons":null)"), "invalid type: null, expected a sequence"},
      {shape_with(R"("non_monotonicity_reasons":[{"kind":"negated_relation"}])"), "missing field `relation`"},
      {shape_with(R"("non_monotonicity_reasons":[{"relation":"r"}])"), "missing field `kind`"},
      {shape_with(R"("non_monotonicity_reasons":[{"kind":"ungrounded_helper_call","helper":"h"}])"),
       "missing field `variable`"},
      {shape_with(R"("non_monotonicity_reasons":[{"kind":"negation"}])"),
       "unknown variant `negation`, expected one of `mutation_rule`, `negated_relation`, `negated_atom`, "
       "`aggregate_subquery`, `ungrounded_comparison`, `ungrounded_helper_call`"},
      {shape_with(R"("non_monotonicity_reasons":[["ungrounded_helper_call","h"]])"),
       "invalid length 1, expected struct variant NonMonotonicityReason::UngroundedHelperCall with 2 elements"},
      {shape_with(R"("non_monotonicity_reasons":[[]])"), "missing field `kind`"},
      {shape_with(R"("non_monotonicity_reasons":["mutation_rule"])"),
       "invalid type: string \"mutation_rule\", expected internally tagged enum NonMonotonicityReason"},
      {R"({"rule_id":"r1","head_relation":"h","stratum":2,"monotonicity":"monotonic","labels":["Guarded"],"positive_body_hyperedges":[]})",
       "unknown variant `Guarded`, expected one of `guarded`, `frontier_guarded`, `acyclic`, `star_join_friendly`, "
       "`unconstrained`"},
      {R"({"rule_id":"r1","head_relation":"h","stratum":2,"monotonicity":"monotonic","labels":["acyclic_conjunctive"],"positive_body_hyperedges":[]})",
       "unknown variant `acyclic_conjunctive`, expected one of `guarded`, `frontier_guarded`, `acyclic`, "
       "`star_join_friendly`, `unconstrained`"},
      {R"({"rule_id":"r1","head_relation":"h","stratum":-1,"monotonicity":"monotonic","labels":[],"positive_body_hyperedges":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"rule_id":"r1","head_relation":"h","stratum":1.5,"monotonicity":"monotonic","labels":[],"positive_body_hyperedges":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"rule_id":"r1","head_relation":"h","stratum":1,"labels":[],"labels":[],"monotonicity":"monotonic","positive_body_hyperedges":[]})",
       "duplicate field `labels`"},
      {R"({"rule_id":"r1","head_relation":"h","stratum":1,"monotonicity":"monotonic","labels":[]})",
       "missing field `positive_body_hyperedges`"},
  };
  for (const auto& c : shapes) EXPECT_EQ(error_of(c.text, rule_shape), c.want) << c.text;

  EXPECT_EQ(error_of(R"("acyclic")", rule_shape_from_json),
            "unknown variant `acyclic`, expected one of `star_query`, `guarded`, `frontier_guarded`, "
            "`acyclic_conjunctive`, `unconstrained`");
  EXPECT_EQ(error_of("[6,5,4,3,2,1]", summary), "invalid length 6, expected struct RuleShapeSummary with 7 elements");
  EXPECT_EQ(error_of(R"({"partition_id":"p","namespaces":[],"relations":[],"rule_ids":[],"invariants":[]})", partition),
            "missing field `monotonicity`");
  EXPECT_EQ(
      error_of(
          R"({"partition_id":"p","namespaces":[],"relations":[],"monotonicity":"monotonic","monotonic":null,"rule_ids":[],"invariants":[]})",
          partition),
      "invalid type: null, expected a boolean");
}

TEST(AnalysisRead, SummariesPartitionsAndLabels) {
  auto s = json_read::read_text(R"([3,1,0,2,0,1,["r9"]])", summary);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(*s, (an::RuleShapeSummary{3, 1, 0, 2, 0, 1, {"r9"}}));
  auto shape = json_read::read_text(
      R"({"total_rules":4,"star_query_count":1,"guarded_count":1,"frontier_guarded_count":0,"acyclic_conjunctive_count":1,"unconstrained_count":1})",
      [](const Value& v) { return shape_summary_from_json(v, kBuffered); });
  ASSERT_TRUE(shape) << shape.error().text;
  EXPECT_EQ(shape->acyclic_conjunctive_count, 1u);

  auto p = json_read::read_text(
      R"({"partition_id":"p","namespaces":["a"],"relations":["a.r"],"monotonicity":"monotonic","rule_ids":[],"invariants":[],"x":null})",
      partition);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_FALSE(p->monotonic);
  EXPECT_TRUE(p->strata.empty());
  EXPECT_TRUE(p->disjoint_from.empty());
  EXPECT_FALSE(p->namespace_label);

  auto label = json_read::read_text(R"({"monotonic":null})", monotonicity_label_from_json);
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, an::MonotonicityLabel::Monotonic);
  auto shape_name = json_read::read_text(R"("acyclic_conjunctive")", rule_shape_from_json);
  ASSERT_TRUE(shape_name);
  EXPECT_EQ(*shape_name, cli::rule_shape::RuleShape::AcyclicConjunctive);
}

}  // namespace
}  // namespace tesmar::studio::readers
