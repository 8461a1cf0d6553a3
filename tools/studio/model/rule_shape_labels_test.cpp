#include <gtest/gtest.h>

#include "studio/model/analysis.hpp"

namespace tesmar::studio::model {
namespace {

RuleShapeResult shape(std::string head, std::vector<std::string> labels) {
  return RuleShapeResult{"r", std::move(head), "monotonic", std::move(labels), 0};
}

TEST(RuleShapeLabels, MergesRanksAndDeduplicates) {
  ModelTheorySummary s;
  s.rule_shapes = {shape("a.b", {"guarded", "acyclic"}), shape("A.b", {"unconstrained"}),
                   shape("a.b", {"acyclic", "star_join_friendly"}), shape("c", {"zeta", "beta", "guarded", "beta"})};
  EXPECT_EQ(s.rule_shape_labels_for_relation("a.b"),
            (std::vector<std::string>{"guarded", "acyclic", "star_join_friendly"}));
  EXPECT_EQ(s.rule_shape_labels_for_relation("c"), (std::vector<std::string>{"guarded", "beta", "zeta"}));
  EXPECT_TRUE(s.rule_shape_labels_for_relation("absent").empty());
}

}  // namespace
}  // namespace tesmar::studio::model
