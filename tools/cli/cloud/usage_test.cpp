// Usage summaries and health words of the cloud status.
#include "cli/cloud/usage.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tesmar::cli::app::cloud {
namespace {

CloudUsageScope scope_of(const CloudEffectBrokerState& broker, const std::set<std::string>& kinds, bool m = true,
                         bool c = true) {
  CloudUsageScope scope;
  scope.effect_broker = &broker;
  scope.effect_result_kinds = &kinds;
  scope.management_plane_available = m;
  scope.runtime_cell_available = c;
  return scope;
}

CloudExportReceipt export_of(std::string lineage, std::string at, bool handoff) {
  CloudExportReceipt e;
  e.version = "tesmar_local_cloud_cell_v0";
  e.provider = "local-test";
  e.lineage_id = std::move(lineage);
  e.migration_package_digest = "sha256:" + at;
  e.local_replay_handoff = handoff;
  e.exported_at = std::move(at);
  return e;
}

TEST(CloudUsage, EmptyCellCountsOnlyTokens) {
  LocalCloudCellState state;
  state.runtime_tokens.resize(2);
  const CloudEffectBrokerState broker;
  const std::set<std::string> kinds;
  const auto m = cloud_usage_metrics_for_scope(state, scope_of(broker, kinds));
  EXPECT_EQ(m.request_count, 2u);
  EXPECT_EQ(m.observation_count + m.effect_count + m.storage_bytes + m.error_count + m.degraded_count, 0u);
  EXPECT_EQ(m.evaluator_memory_high_water_bytes, 65536u);
  EXPECT_EQ(m.last_replay_export_status, "not_run");
  EXPECT_FALSE(m.last_activity_at);
  EXPECT_EQ(m.runtime_health, "healthy");
}

TEST(CloudUsage, CountsScopedRecordsAndTheLastExport) {
  LocalCloudCellState state;
  state.exports.push_back(export_of("main", "2024-01-01T00:00:00.000Z", true));
  state.exports.push_back(export_of("other", "2024-01-03T00:00:00.000Z", false));
  CloudObservationRecord outcome;
  outcome.lineage_id = "main";
  outcome.observation_class = "http.result";
  outcome.payload = core::json::Value("x");
  outcome.observed_at = "2024-01-02T00:00:00.000Z";
  CloudObservationRecord plain = outcome;
  plain.observation_class = "cli.observation";
  plain.payload = core::json::Value(1);
  plain.observed_at = "2024-01-02T00:00:01.000Z";
  state.observations = {outcome, plain};
  state.runtime_tokens.resize(1);
  CloudActivationRecord activation;
  activation.lineage_id = "other";
  activation.promoted_at = "2025-01-01T00:00:00.000Z";
  state.live_activation = activation;
  CloudEffectBrokerState broker;
  broker.idempotent_retry_queue_depth = 1;
  broker.reconcile_required_count = 1;
  broker.terminal_failure_count = 1;
  const std::set<std::string> kinds = {"http.result"};
  CloudPackageCompatibility quarantined;
  quarantined.status = "quarantined";

  auto scope = scope_of(broker, kinds, true, false);
  scope.lineage_id = "main";
  scope.compatibility = &quarantined;
  scope.live_effect_count = 4;
  const auto m = cloud_usage_metrics_for_scope(state, scope);
  EXPECT_EQ(m.request_count, 4u);  // two observations, one export, every token of the cell
  EXPECT_EQ(m.observation_count, 2u);
  EXPECT_EQ(m.effect_count, 1u + 1 + 1 + 1 + 4);
  EXPECT_EQ(m.error_count, 1u);
  EXPECT_EQ(m.degraded_count, 2u + 1);
  EXPECT_EQ(m.evaluator_warm_start_count, 1u);
  EXPECT_EQ(m.evaluator_compile_cache_hit_count, 0u);
  EXPECT_EQ(m.evaluator_fuel_used, 3u * 50000);
  EXPECT_EQ(m.checkpoint_bytes, 3u * 512);
  EXPECT_EQ(
      m.storage_bytes, 3u + 1 + [&] {
        core::json::Writer w;
        state.exports[0].write_json(w);
        return w.take_text().size();
      }());
  EXPECT_EQ(m.last_replay_export_status, "parity_verified");
  EXPECT_EQ(m.last_activity_at, "2024-01-02T00:00:01.000Z");  // the other lineage's activation does not count
  EXPECT_EQ(m.runtime_health, "unavailable");

  auto whole = scope_of(broker, kinds);
  const auto all = cloud_usage_metrics_for_scope(state, whole);
  EXPECT_EQ(all.last_replay_export_status, "exported");
  EXPECT_EQ(all.last_replay_export_digest, "sha256:2024-01-03T00:00:00.000Z");
  EXPECT_EQ(all.last_activity_at, "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(all.evaluator_compile_cache_hit_count, 1u);
  EXPECT_EQ(all.runtime_health, "error");
}

TEST(CloudUsage, SaturatesInsteadOfWrapping) {
  LocalCloudCellState state;
  const CloudEffectBrokerState broker;
  const std::set<std::string> kinds;
  auto scope = scope_of(broker, kinds);
  scope.live_effect_count = std::numeric_limits<std::uint64_t>::max();
  CloudEffectBrokerState busy;
  busy.idempotent_retry_queue_depth = 5;
  scope.effect_broker = &busy;
  EXPECT_EQ(cloud_usage_metrics_for_scope(state, scope).effect_count, std::numeric_limits<std::uint64_t>::max());
}

TEST(CloudRuntimeHealth, FirstRuleThatAppliesWins) {
  struct Case {
    std::uint64_t reconcile, terminal;
    bool m, c;
    std::optional<std::string> compatibility;
    std::string_view want;
  };
  const Case cases[] = {
      {1, 1, true, false, std::nullopt, "unavailable"}, {1, 1, true, true, std::nullopt, "error"},
      {1, 0, true, true, "compatible", "degraded"},     {0, 0, true, true, "quarantined", "degraded"},
      {0, 0, true, true, "compatible", "healthy"},      {0, 0, true, true, std::nullopt, "healthy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud_runtime_health(c.reconcile, c.terminal, c.m, c.c, c.compatibility), c.want);
  }
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
