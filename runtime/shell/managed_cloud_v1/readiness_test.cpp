#include "shell/managed_cloud_v1/readiness.hpp"

#include <gtest/gtest.h>

#include "shell/managed_cloud_v1/canary.hpp"

namespace tesmar::shell::managed_cloud_v1 {
namespace {

using G = ManagedCloudReadinessGate;
using S = ManagedCloudReadinessEvidenceSource;

ManagedCloudReadinessEvidence live(G gate, std::uint8_t failure = 0) {
  ManagedCloudReadinessEvidence e;
  e.checked_at = "2026-01-01T00:00:00Z";
  e.digest = "sha256:abc";
  e.reference = "cell/1";
  e.failure_code = failure;
  e.source = S::LiveManagedCell;
  e.gate = gate;
  return e;
}

std::vector<ManagedCloudReadinessEvidence> all_live() {
  std::vector<ManagedCloudReadinessEvidence> out;
  for (std::size_t g = 0; g < kGateCount; ++g) out.push_back(live(static_cast<G>(g)));
  return out;
}

ManagedCloudReadinessReport evaluate(std::vector<ManagedCloudReadinessEvidence> evidence) {
  return *evaluate_managed_cloud_v1_readiness({"managed-prod"}, std::move(evidence));
}

TEST(ManagedCloudReadiness, StatesFromEvidence) {
  const auto empty = evaluate({});
  EXPECT_EQ(empty.state, ManagedCloudReadinessState::NotReady);
  ASSERT_EQ(empty.blockers.size(), 16u);
  EXPECT_EQ(empty.blockers[3].message,
            "managed Cloud V1 readiness gate 'replay_parity' has no current production-grade evidence");
  EXPECT_TRUE(render_managed_cloud_v1_status(empty).starts_with(
      "Managed Cloud V1 readiness: NotReady (production traffic=blocked, source=no live production-grade "
      "evidence; blocking=signed_evaluator_artifacts: managed Cloud V1 readiness gate 'signed_evaluator_artifacts' "
      "has no current production-grade evidence; package_admission: "));

  const auto ready = evaluate(all_live());
  EXPECT_EQ(ready.state, ManagedCloudReadinessState::ProductionReady);
  EXPECT_TRUE(ready.production_traffic_allowed);
  EXPECT_EQ(render_managed_cloud_v1_status(ready),
            "Managed Cloud V1 readiness: ProductionReady (production traffic=enabled, source=LiveManagedCell at "
            "2026-01-01T00:00:00Z; blocking=no blocking gates)");

  auto weak = all_live();
  weak[0].digest = "sha256";
  weak[1].reference = "   ";
  const auto two = evaluate(weak);
  ASSERT_EQ(two.blockers.size(), 2u);
  EXPECT_EQ(two.blockers[0].kind, 4);

  // A gate whose first item is failure-free but not production-grade and whose second fails with 3.
  auto three = all_live();
  three[4] = live(G::DurableStorage, 0);
  three[4].source = S::ShadowReference;
  three.push_back(live(G::DurableStorage, 3));
  EXPECT_EQ(evaluate(three).blockers[0].kind, 3);
  EXPECT_EQ(evaluate(three).state, ManagedCloudReadinessState::Degraded);

  EXPECT_EQ(evaluate_managed_cloud_v1_readiness({"  "}, {}).error(), "environment_id is required");
}

TEST(ManagedCloudReadiness, TheLocalCanaryReachesCanaryReadyAtBest) {
  auto outcome = run_managed_cloud_v1_local_canary();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_EQ(outcome->evidence.size(), 7u);
  const auto report = evaluate(outcome->evidence);
  EXPECT_EQ(report.state, ManagedCloudReadinessState::CanaryReady);
  EXPECT_EQ(report.blockers.size(), 16u);
  EXPECT_EQ(report.blockers[0].message,
            "local managed Cloud V1 canary passed; live cell evidence is still required for production_ready");
  EXPECT_FALSE(report.production_traffic_allowed);
  EXPECT_EQ(assert_projection_planes({}).error(), "facts");
}

}  // namespace
}  // namespace tesmar::shell::managed_cloud_v1
