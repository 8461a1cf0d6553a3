#include "studio/hosted/state.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace tesmar::studio::hosted {
namespace {

namespace prov = shell::provenance;

cloud::CloudDeploymentStatusSummary row(std::string app, bool active, std::uint64_t observations) {
  cloud::CloudDeploymentStatusSummary r;
  r.app_id = std::move(app);
  r.active_activation = active;
  r.activation_epoch = 77;
  r.metrics.observation_count = observations;
  return r;
}

HostedProvenanceEntry entry(prov::ProvenanceNeighborhoodSeed seed, std::uint32_t radius, std::string center) {
  HostedProvenanceEntry e;
  e.seed = seed;
  e.radius = radius;
  e.neighborhood.radius = radius;
  e.neighborhood.seed = seed;
  e.neighborhood.center_node_id = std::move(center);
  return e;
}

TEST(HostedState, ErrorsKeepTheRest) {
  HostedStudioState s;
  EXPECT_EQ(s.phase, HostedStudioPhase::Idle);
  s.selection = HostedLineageSelection{"p", "a", "e", "l", "ed", "pd", 1};
  s.publish_summary = HostedCloudPublishSummary{};
  s.apply_snapshot(HostedInspectionSnapshot{});
  s.apply_error({"refused", HostedStudioErrorKind::CloudAction});
  EXPECT_EQ(static_cast<int>(s.phase), 11);
  EXPECT_EQ(failure_kind(s.phase), HostedStudioErrorKind::CloudAction);
  EXPECT_TRUE(s.snapshot);
  EXPECT_TRUE(s.selection);
  EXPECT_TRUE(s.publish_summary);
  EXPECT_EQ(static_cast<int>(failed_phase(HostedStudioErrorKind::Configuration)), 4);
  EXPECT_FALSE(failure_kind(HostedStudioPhase::Ready));
}

TEST(HostedState, SnapshotClearsTheErrorAndTakesItsEvidence) {
  HostedStudioState s;
  s.evidence_export = HostedEvidenceExport{"old", "d", 1, 1, 1, true};
  s.apply_error({"x", HostedStudioErrorKind::HostedRequest});
  HostedInspectionSnapshot snap;
  snap.selection = HostedLineageSelection{"p", "a", "e", "l", "ed", "pd", 5};
  s.apply_snapshot(snap);
  EXPECT_EQ(s.phase, HostedStudioPhase::Ready);
  EXPECT_FALSE(s.last_error);
  EXPECT_FALSE(s.evidence_export);
  EXPECT_EQ(s.selection->worldview_head, 5u);
}

TEST(HostedState, StatusReceiptChoosesASelectionOnlyWithoutOne) {
  cloud::CloudStatusReceipt receipt;
  receipt.deployment_summaries = {row("A", false, 3), row("B", true, 8)};
  HostedStudioState s;
  s.apply_cloud_status(receipt);
  EXPECT_EQ(s.selection->app_id, "B");
  EXPECT_EQ(s.selection->worldview_head, 8u);
  EXPECT_TRUE(s.cloud_status);

  receipt.deployment_summaries = {row("A", false, 3), row("B", false, 8)};
  HostedStudioState t;
  t.apply_cloud_status(receipt);
  EXPECT_EQ(t.selection->app_id, "A");
  s.apply_cloud_status(receipt);
  EXPECT_EQ(s.selection->app_id, "B");  // kept
  EXPECT_EQ(s.cloud_status->deployment_summaries[1].active_activation, false);

  HostedStudioState u;
  u.apply_error({"x", HostedStudioErrorKind::CloudAction});
  u.apply_cloud_status(cloud::CloudStatusReceipt{});
  EXPECT_FALSE(u.selection);
  EXPECT_TRUE(u.last_error);
  EXPECT_EQ(static_cast<int>(u.phase), 11);
}

TEST(HostedState, ProvenanceByTargetAndRadius) {
  HostedStudioState s;
  auto none = s.provenance_neighborhood(prov::ProvenanceNeighborhoodSeed::fact("f"), 1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  HostedInspectionSnapshot snap;
  snap.provenance = {entry(prov::ProvenanceNeighborhoodSeed::fact("f"), 1, "one"),
                     entry(prov::ProvenanceNeighborhoodSeed::fact("f"), 2, "two"),
                     entry(prov::ProvenanceNeighborhoodSeed::intent("f"), 2, "intent")};
  s.apply_snapshot(snap);
  auto two = s.provenance_neighborhood(prov::ProvenanceNeighborhoodSeed::fact("f"), 2);
  ASSERT_TRUE(two && *two);
  EXPECT_EQ((*two)->center_node_id, "two");
  auto intent = s.provenance_neighborhood(prov::ProvenanceNeighborhoodSeed::intent("f"), 2);
  EXPECT_EQ((*intent)->center_node_id, "intent");
  auto missing = s.provenance_neighborhood(prov::ProvenanceNeighborhoodSeed::fact("F"), 2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (HostedStudioError{"hosted cell did not return provenance for the selected target",
                                                HostedStudioErrorKind::MissingProvenance}));
}

TEST(HostedState, ParseHostedArray) {
  const std::string good =
      R"({"seed":{"kind":"fact","fact_id":"f"},"radius":1,"neighborhood":{"radius":1,"seed":{"kind":"fact","fact_id":"f"},)"
      R"("center_node_id":"fact:f","nodes":[],"edges":[]}})";
  const auto parse = [](std::string_view text, std::string_view key) {
    return parse_hosted_array(core::json::parse(text).value(), key);
  };
  auto ok = parse(R"({"p":[)" + good + "]}", "p");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
  EXPECT_FALSE(parse(R"({"q":[]})", "p"));
  EXPECT_FALSE(parse(R"({"p":null})", "p"));
  EXPECT_FALSE(parse(R"({"p":{}})", "p"));
  EXPECT_FALSE(parse(R"({"p":[]})", "p"));
  EXPECT_FALSE(parse(R"({"p":[)" + good + R"(,{"seed":{"kind":"fact","fact_id":"g"},"radius":1}]})", "p"));
  EXPECT_FALSE(parse(R"([1])", "p"));
  auto missing =
      json_read::read_text(R"({"seed":{"kind":"fact","fact_id":"g"},"radius":1})", provenance_entry_from_json);
  EXPECT_EQ(missing.error().text, "missing field `neighborhood`");
}

}  // namespace
}  // namespace tesmar::studio::hosted
