// The readiness verdicts of the cloud status, the effect count of hosted exports, and the
// content digests of a Studio hosted append.
#include "cli/cloud/status.hpp"

#include <gtest/gtest.h>

#include "cli/cloud/hosted_append_digest.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::app::cloud {
namespace {

core::json::Value json(std::string_view text) { return core::json::parse(text).value(); }

TEST(LiveReadinessVerdict, ReadsTheAnswerAndFailsClosed) {
  auto absent = live_readiness_verdict(json("{}"));
  EXPECT_EQ(absent.state, "NotReady");
  EXPECT_FALSE(absent.production_traffic_allowed);
  EXPECT_EQ(absent.evidence_source, "live-management-api");
  EXPECT_EQ(absent.checked_at, "unavailable");
  EXPECT_TRUE(absent.blocking_diagnostics.empty());
  EXPECT_EQ(absent.summary,
            "Managed Cloud V1 readiness: NotReady (production traffic=blocked, source=live-management-api; "
            "blocking=no blocking gates)");

  auto ready = live_readiness_verdict(json(R"({"readiness":{"state":"production_ready",
      "production_traffic_allowed":true,"evidence":[{"checked_at":"t0"},{"source":"LiveManagedCell","checked_at":"t1"}],
      "blocking_gates":[{"gate":"g","diagnostic":"d"},7]}})"));
  EXPECT_EQ(ready.state, "ProductionReady");
  EXPECT_TRUE(ready.production_traffic_allowed);
  EXPECT_EQ(ready.evidence_source, "LiveManagedCell at t1");
  EXPECT_EQ(ready.checked_at, "t0");
  EXPECT_EQ(ready.blocking_diagnostics, (std::vector<std::string>{"g: d", "unknown_gate: missing readiness evidence"}));
  EXPECT_EQ(ready.summary,
            "Managed Cloud V1 readiness: ProductionReady (production traffic=enabled, source=LiveManagedCell at t1; "
            "blocking=g: d; unknown_gate: missing readiness evidence)");

  for (std::string_view raw : {"NOT_READY", "Production_Ready", "ready"}) {
    EXPECT_EQ(live_readiness_verdict(json(std::string(R"({"readiness":{"state":")") + std::string(raw) + "\"}}")).state,
              "NotReady")
        << raw;
  }
  EXPECT_EQ(live_readiness_verdict(json(R"({"readiness":{"state":"canary_ready"}})")).state, "CanaryReady");
  EXPECT_EQ(live_readiness_verdict(json(R"({"readiness":{"state":"Degraded"}})")).state, "Degraded");

  auto failed = live_readiness_unavailable_verdict(cloud_error("live management failed: refused"));
  EXPECT_EQ(failed.blocking_diagnostics,
            (std::vector<std::string>{"managed Cloud V1 readiness endpoint failed closed: cloud command failed: live "
                                      "management failed: refused"}));
  EXPECT_EQ(failed.evidence_source, "live-management-api-unavailable");
}

TEST(HostedEffectCount, CountsExecutedEffectsOnly) {
  auto effects = json(R"([{"status":"succeeded"},{"attempt_state":"succeeded"},{"external_io_attempted":true},
      {"status":"failed","external_io_attempted":"true"},"succeeded",{}])");
  EXPECT_EQ(executed_hosted_effect_count(effects.as_array()), 3u);
}

TEST(HostedAppendDigest, CoversLineageKindAndSortedCompactPayload) {
  const auto a = cloud_append_observation_digest("main", "k", json(R"({"b":1,"a":2})"));
  EXPECT_EQ(a, cloud_append_observation_digest("main", "k", json(R"({"a":2,"b":1})")));
  EXPECT_NE(a, cloud_append_observation_digest("main", "k2", json(R"({"a":2,"b":1})")));
  EXPECT_NE(a, cloud_append_observation_digest("mai", "n\nk", json(R"({"a":2,"b":1})")));
  EXPECT_TRUE(a.starts_with("sha256:"));
  EXPECT_EQ(a.size(), 71u);
  const auto key = cloud_append_idempotency_digest("key", "main", "k", a);
  EXPECT_NE(key, cloud_append_idempotency_digest("key2", "main", "k", a));
  EXPECT_NE(key, a);
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
