#include "studio/hosted/export_snapshot.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace tesmar::studio::hosted {
namespace {

namespace prov = shell::provenance;

HostedLineageSelection selection(std::uint64_t head) { return {"p", "a", "e", "lin-h", "ed", "pd", head}; }

std::expected<HostedInspectionSnapshot, HostedStudioError> convert(std::uint64_t head, std::string_view export_text) {
  return hosted_snapshot_from_live_export(selection(head), core::json::parse(export_text).value());
}

std::string failure(std::uint64_t head, std::string_view export_text) {
  auto r = convert(head, export_text);
  return r ? "ok" : r.error().message + " (" + std::to_string(static_cast<int>(r.error().kind)) + ")";
}

TEST(HostedExport, MinimalExportGetsEveryPlaceholder) {
  auto s = convert(1, R"({"observations":[{}]})");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->observations.size(), 1u);
  const auto& o = s->observations[0];
  EXPECT_EQ(o.id, "obs-live-1");
  EXPECT_EQ(o.kind, "hosted.observation");
  EXPECT_EQ(o.timestamp, "hosted-runtime");
  EXPECT_EQ(o.summary, "hosted hosted.observation");
  EXPECT_EQ(o.payload, core::json::Value(core::json::Object{}));
  EXPECT_EQ(o.lineage_id, "lin-h");
  ASSERT_EQ(s->facts.size(), 1u);
  EXPECT_EQ(s->facts[0].id, "fact:hosted:lin-h:head");
  EXPECT_EQ(s->facts[0].fields, (std::vector<std::string>{"lineage_id=lin-h"}));
  EXPECT_EQ(s->facts[0].provenance.rule_ids, (std::vector<std::string>{"hosted.runtime_export"}));
  ASSERT_EQ(s->provenance.size(), 1u);
  const auto& n = s->provenance[0].neighborhood;
  EXPECT_EQ(s->provenance[0].radius, 2u);
  EXPECT_EQ(n.center_node_id, "fact:hosted:lin-h:head");
  ASSERT_EQ(n.nodes.size(), 2u);
  const auto& obs_node = std::get<prov::ObservationNode>(n.nodes[1].detail);
  EXPECT_EQ(n.nodes[1].node_id, "obs:1");
  EXPECT_EQ(obs_node.observation_address, "lin-h#1");
  EXPECT_EQ(obs_node.source, "hosted-runtime");
  EXPECT_EQ(n.edges[0].kind, prov::ProvenanceNeighborhoodEdgeKind::ObservationSource);
  EXPECT_EQ(s->evidence_export->export_digest, "sha256:hosted-export-unavailable");
  EXPECT_EQ(s->route, (RuntimeRouteHint{"lin-h", "hosted-cell", "hosted-runtime-api", 1, std::nullopt}));
  EXPECT_EQ(s->worldview_head, 1u);
  EXPECT_EQ(s->observation_head, 1u);
  EXPECT_EQ(s->projected_head, 1u);
  EXPECT_EQ(s->lag_observations, 0u);
  EXPECT_TRUE(s->fact_plane.empty());
  EXPECT_TRUE(s->intents.empty());
}

TEST(HostedExport, RefusalsInTheirOrder) {
  struct Case {
    std::uint64_t head;
    std::string_view input;
    std::string_view want;
  };
  const Case cases[] = {
      {1, R"({})", "hosted runtime export omitted observations (5)"},
      {1, R"({"observations":{}})", "hosted runtime export omitted observations (5)"},
      {1, R"({"observations":[]})", "hosted runtime export contained no observations (3)"},
      {0, R"({"observations":[{}]})", "hosted evidence export does not cover the selected worldview (5)"},
      {5, R"({"observations":[1,2,3,4,5],"head":{"observation_head":5,"projected_head":3}})",
       "hosted projection is 2 observations behind head 5 (4)"},
      {1, R"({"observations":[1],"head":{"observation_head":3,"projected_head":5}})",
       "hosted snapshot head 5 does not match selected worldview head 1 (4)"},
      {5, R"({"observations":[1,2,3,4,5],"head":{"observation_head":3,"projected_head":5}})", "ok"},
      {5, R"({"observations":[1,2,3,4,5],"head":{"observation_head":9,"projected_head":5,"lag_observations":0}})",
       "ok"},
      {2, R"({"observations":[1,2],"head_status":{"projected_head":-1,"worldview_head":2.5}})", "ok"},
      {2, R"({"observations":[1,2],"head":7,"head_status":{"projected_head":9}})", "ok"},
      {2, R"({"observations":[1,2],"projected_head":9})",
       "hosted snapshot head 9 does not match selected worldview head 2 (4)"},
      {2, R"({"observations":[1]})", "ok"},  // the evidence covers 1..2 with the one observation given
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.head, c.input), c.want) << c.input;
}

TEST(HostedExport, ProvidedPartsAndFallbacks) {
  const std::string fact =
      R"({"id":"f1","relation":"r","fields":[],"provenance":{"supporting_observations":[],"rule_ids":[],)"
      R"("effect_receipts":[],"variable_bindings":[],"satisfied_antecedents":[],"absent_negations":[]}})";
  auto s = convert(1, R"({"observations":[{"observation_id":"o-9","kind":"k","timestamp":"t","payload":[1]}],)"
                      R"("export_digest":"sha256:x","cell_id":"cell-7","facts":[)" +
                          fact + R"(],"intents":[],"effects":[{"bad":1}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->observations[0].id, "o-9");
  EXPECT_EQ(s->observations[0].timestamp, "t");
  EXPECT_EQ(s->observations[0].summary, "hosted k");
  EXPECT_EQ(s->observations[0].payload, core::json::Value(core::json::Array{core::json::Value(1)}));
  EXPECT_EQ(s->facts[0].id, "f1");
  EXPECT_TRUE(s->intents.empty());
  EXPECT_TRUE(s->effects.empty());
  EXPECT_EQ(s->evidence_export->export_digest, "sha256:x");
  EXPECT_EQ(s->route.cell_id, "cell-7");

  auto bad_fact = convert(1, R"({"observations":[{}],"facts":[{"id":"x"}]})");
  EXPECT_EQ(bad_fact->facts[0].id, "fact:hosted:lin-h:head");
}

TEST(HostedExport, ProvidedProvenanceMustStayInsideTheEvidence) {
  const auto neighborhood = [](std::string_view observation_id) {
    return std::string(R"({"seed":{"kind":"fact","fact_id":"f"},"radius":1,"neighborhood":{"radius":1,)"
                       R"("seed":{"kind":"fact","fact_id":"f"},"center_node_id":"fact:f","nodes":[{"node_id":"obs:x",)"
                       R"("stable_id":"x","kind":"observation","observation_id":)") +
           std::string(observation_id) + R"(}],"edges":[]}})";
  };
  EXPECT_EQ(
      failure(2, R"({"observations":[1,2],"provenance_neighborhoods":[],"provenance":[)" + neighborhood("2") + "]}"),
      "ok");
  EXPECT_EQ(failure(2, R"({"observations":[1,2],"provenance":[)" + neighborhood("0") + "]}"),
            "hosted evidence export does not cover every provenance observation (5)");
  EXPECT_EQ(failure(2, R"({"observations":[1,2],"provenance_neighborhoods":[)" + neighborhood("3") + "]}"),
            "hosted evidence export does not cover every provenance observation (5)");
  auto used = convert(2, R"({"observations":[1,2],"provenance":[)" + neighborhood("1") + "]}");
  ASSERT_TRUE(used);
  EXPECT_EQ(used->provenance[0].neighborhood.center_node_id, "fact:f");
}

}  // namespace
}  // namespace tesmar::studio::hosted
