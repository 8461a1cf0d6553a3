#include "studio/hosted/selection.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::hosted {
namespace {

HostedLineageSelection selection(std::uint64_t head = 12) {
  return {"proj", "booking", "prod", "main", "sha256:0123456789abcdef", "sha256:pkg", head};
}

TEST(HostedSelection, DerivedForms) {
  const auto a = selection(12);
  const auto b = selection(40);
  EXPECT_TRUE(same_hosted_lineage(a, b));
  EXPECT_EQ(row_key(a), row_key(b));
  EXPECT_EQ(row_key(a), "proj:booking:prod:main:sha256:0123456789abcdef:sha256:pkg");
  EXPECT_EQ(worldview_id(a), worldview_id(b));
  EXPECT_EQ(worldview_id(a), "cloud:main@sha256:0123456789abcdef");
  EXPECT_EQ(label(a), "proj / booking / prod \u00b7 main \u00b7 head 12");
  EXPECT_NE(label(a), label(b));
  EXPECT_EQ(identity_detail(a),
            "proj / booking / prod \u00b7 lineage main \u00b7 evaluator 0123456789ab\u2026 \u00b7 head 12");
  EXPECT_EQ(row_key(HostedLineageSelection{}), ":::::");
  EXPECT_EQ(short_identity("sha256:abc"), "abc");
  EXPECT_EQ(short_identity("sha256:0123456789ab"), "0123456789ab");
  EXPECT_EQ(short_identity("aaaaaaaaaaa\u00e9"), "aaaaaaaaaaa\u2026");  // 13 bytes: cut before the character
}

TEST(HostedSelection, FromSummariesAndMembership) {
  HostedCloudPublishSummary summary;
  summary.project_id = "proj";
  summary.app_id = "booking";
  summary.environment_id = "prod";
  summary.lineage_id = "main";
  summary.evaluator_digest = "sha256:0123456789abcdef";
  summary.package_digest = "sha256:pkg";
  summary.worldview_head = 3;
  EXPECT_EQ(selection_from_publish_summary(summary), selection(3));
  EXPECT_TRUE(publish_summary_matches_selection(summary, selection(99)));

  cloud::CloudDeploymentStatusSummary row;
  row.project_id = "proj";
  row.app_id = "booking";
  row.environment_id = "prod";
  row.lineage_id = "main";
  row.evaluator_digest = "sha256:0123456789abcdef";
  row.package_digest = "sha256:pkg";
  row.activation_epoch = 9;
  row.metrics.observation_count = 17;
  EXPECT_EQ(selection_from_deployment_summary(row).worldview_head, 17u);
  EXPECT_TRUE(deployment_summary_matches_publish(row, summary));
  EXPECT_EQ(row_key(row), row_key(summary));

  auto other = selection();
  other.app_id = "other";
  EXPECT_TRUE(selection_belongs_to_workspace(selection(), " booking ", std::nullopt));
  EXPECT_FALSE(selection_belongs_to_workspace(other, " booking ", std::nullopt));
  EXPECT_FALSE(selection_belongs_to_workspace(selection(), "   ", std::nullopt));
  EXPECT_TRUE(selection_belongs_to_workspace(selection(), "   ", summary));
  EXPECT_FALSE(selection_belongs_to_workspace(other, "", summary));
}

}  // namespace
}  // namespace tesmar::studio::hosted
