// Usage and health of a cloud cell, for the whole cell or one lineage: request, observation,
// effect and byte counters, a model of the hosted evaluator's work, the state of the last replay
// export, the last activity and one health word. Derived from the local cell state and a few
// inputs the status command gathers; an operational summary, not canonical app facts (its fixed
// texts say so). Only the status command builds these.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "cli/cloud/local_cell.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudUsageMetricsSummary {
  std::string source = "management_runtime_usage_summary";
  std::string summary_kind = "usage_health_summary_not_canonical_facts";
  bool canonical_app_facts = false;
  std::string runtime_health;
  std::string runtime_role = "wasm_authoritative";
  std::uint64_t request_count = 0;
  std::uint64_t observation_count = 0;
  std::uint64_t effect_count = 0;
  std::uint64_t storage_bytes = 0;
  std::uint64_t error_count = 0;
  std::uint64_t degraded_count = 0;
  std::uint64_t evaluator_cold_start_count = 0;
  std::uint64_t evaluator_warm_start_count = 0;
  std::uint64_t evaluator_compile_cache_hit_count = 0;
  std::uint64_t evaluator_fuel_used = 0;
  std::uint64_t evaluator_memory_high_water_bytes = 65536;
  std::uint64_t checkpoint_bytes = 0;
  std::uint64_t adapter_attempt_count = 0;
  std::uint64_t adapter_receipt_rejection_count = 0;
  std::uint64_t replay_suppression_count = 0;
  std::string last_replay_export_status = "not_run";
  std::optional<std::string> last_replay_export_at;
  std::optional<std::string> last_replay_export_digest;
  std::optional<std::string> last_activity_at;

  void write_json(core::json::Writer& w) const;
};

// The health word: "unavailable" unless both planes answer, then "error" for a terminal
// failure, "degraded" for a reconcile-required attempt or a package compatibility other than
// "compatible", else "healthy".
std::string cloud_runtime_health(std::uint64_t reconcile_required_count, std::uint64_t terminal_failure_count,
                                 bool management_plane_available, bool runtime_cell_available,
                                 const std::optional<std::string>& compatibility_status);

// The inputs of one usage summary beside the cell state; built by the status command.
struct CloudUsageScope {
  std::optional<std::string> lineage_id;  // none: the whole cell
  const CloudPackageCompatibility* compatibility = nullptr;
  std::uint64_t live_effect_count = 0;
  const CloudEffectBrokerState* effect_broker = nullptr;
  const std::set<std::string>* effect_result_kinds = nullptr;
  bool management_plane_available = false;
  bool runtime_cell_available = false;
};

CloudUsageMetricsSummary cloud_usage_metrics_for_scope(const LocalCloudCellState& state, const CloudUsageScope& scope);

}  // namespace tesmar::cli::app::cloud
