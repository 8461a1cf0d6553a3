#include "cli/cloud/usage.hpp"

#include <limits>

namespace tesmar::cli::app::cloud {
namespace {

void optional_text(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void count(core::json::Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.unsigned_integer(value);
}

}  // namespace

void CloudUsageMetricsSummary::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("source", source);
  w.member("summary_kind", summary_kind);
  w.key("canonical_app_facts");
  w.boolean(canonical_app_facts);
  w.member("runtime_health", runtime_health);
  w.member("runtime_role", runtime_role);
  count(w, "request_count", request_count);
  count(w, "observation_count", observation_count);
  count(w, "effect_count", effect_count);
  count(w, "storage_bytes", storage_bytes);
  count(w, "error_count", error_count);
  count(w, "degraded_count", degraded_count);
  count(w, "evaluator_cold_start_count", evaluator_cold_start_count);
  count(w, "evaluator_warm_start_count", evaluator_warm_start_count);
  count(w, "evaluator_compile_cache_hit_count", evaluator_compile_cache_hit_count);
  count(w, "evaluator_fuel_used", evaluator_fuel_used);
  count(w, "evaluator_memory_high_water_bytes", evaluator_memory_high_water_bytes);
  count(w, "checkpoint_bytes", checkpoint_bytes);
  count(w, "adapter_attempt_count", adapter_attempt_count);
  count(w, "adapter_receipt_rejection_count", adapter_receipt_rejection_count);
  count(w, "replay_suppression_count", replay_suppression_count);
  w.member("last_replay_export_status", last_replay_export_status);
  optional_text(w, "last_replay_export_at", last_replay_export_at);
  optional_text(w, "last_replay_export_digest", last_replay_export_digest);
  optional_text(w, "last_activity_at", last_activity_at);
  w.end_object();
}

std::string cloud_runtime_health(std::uint64_t reconcile_required_count, std::uint64_t terminal_failure_count,
                                 bool management_plane_available, bool runtime_cell_available,
                                 const std::optional<std::string>& compatibility_status) {
  if (!management_plane_available || !runtime_cell_available) return "unavailable";
  if (terminal_failure_count > 0) return "error";
  if (reconcile_required_count > 0) return "degraded";
  if (compatibility_status && *compatibility_status != "compatible") return "degraded";
  return "healthy";
}

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

template <class R>
std::uint64_t compact_size(const R& record) {
  core::json::Writer w;
  record.write_json(w);
  return w.take_text().size();
}

}  // namespace

CloudUsageMetricsSummary cloud_usage_metrics_for_scope(const LocalCloudCellState& state, const CloudUsageScope& scope) {
  const auto in_scope = [&](const std::string& lineage) { return !scope.lineage_id || lineage == *scope.lineage_id; };
  std::vector<const CloudDeploymentRecord*> deployments;
  std::vector<const CloudExportReceipt*> exports;
  std::vector<const CloudObservationRecord*> observations;
  for (const auto& d : state.deployments) {
    if (in_scope(d.lineage_id)) deployments.push_back(&d);
  }
  for (const auto& e : state.exports) {
    if (in_scope(e.lineage_id)) exports.push_back(&e);
  }
  for (const auto& o : state.observations) {
    if (in_scope(o.lineage_id)) observations.push_back(&o);
  }

  CloudUsageMetricsSummary m;
  for (const auto* d : deployments) m.storage_bytes = add(m.storage_bytes, compact_size(*d));
  for (const auto* o : observations)
    m.storage_bytes = add(m.storage_bytes, core::json::write_compact(o->payload).size());
  for (const auto* e : exports) m.storage_bytes = add(m.storage_bytes, compact_size(*e));

  std::uint64_t effect_outcomes = 0;
  for (const auto* o : observations) {
    if (scope.effect_result_kinds != nullptr && scope.effect_result_kinds->contains(o->observation_class)) {
      ++effect_outcomes;
    }
  }
  const std::uint64_t q = scope.effect_broker != nullptr ? scope.effect_broker->idempotent_retry_queue_depth : 0;
  const std::uint64_t r = scope.effect_broker != nullptr ? scope.effect_broker->reconcile_required_count : 0;
  const std::uint64_t t = scope.effect_broker != nullptr ? scope.effect_broker->terminal_failure_count : 0;
  std::optional<std::string> compatibility_status;
  if (scope.compatibility != nullptr) compatibility_status = scope.compatibility->status;
  std::uint64_t unavailable = (scope.management_plane_available ? 0 : 1) + (scope.runtime_cell_available ? 0 : 1);
  if (compatibility_status && *compatibility_status != "compatible") ++unavailable;

  const std::uint64_t dp = deployments.size();
  const std::uint64_t ex = exports.size();
  const std::uint64_t ob = observations.size();
  m.request_count = add(add(add(ob, ex), dp), state.runtime_tokens.size());
  m.observation_count = ob;
  m.effect_count = add(add(add(add(effect_outcomes, q), r), t), scope.live_effect_count);
  m.error_count = t;
  m.degraded_count = add(unavailable, r);
  m.evaluator_cold_start_count = dp;
  m.evaluator_warm_start_count = ex;
  m.evaluator_compile_cache_hit_count = ex == 0 ? 0 : ex - 1;
  m.evaluator_fuel_used = mul(add(add(ob, ex), dp), 50000);
  m.checkpoint_bytes = mul(add(ob, ex), 512);
  m.adapter_attempt_count = m.effect_count;
  m.adapter_receipt_rejection_count = t;
  m.replay_suppression_count = q;

  if (!exports.empty()) {
    const CloudExportReceipt& last = *exports.back();
    m.last_replay_export_status = last.local_replay_handoff ? "parity_verified" : "exported";
    m.last_replay_export_at = last.exported_at;
    m.last_replay_export_digest = last.migration_package_digest;
  }
  std::optional<std::string> latest;
  const auto consider = [&](const std::string& at) {
    if (!latest || at > *latest) latest = at;
  };
  for (const auto* d : deployments) consider(d->deployed_at);
  for (const auto* e : exports) consider(e->exported_at);
  for (const auto* o : observations) consider(o->observed_at);
  if (state.live_activation && in_scope(state.live_activation->lineage_id))
    consider(state.live_activation->promoted_at);
  m.last_activity_at = latest;
  m.runtime_health =
      cloud_runtime_health(r, t, scope.management_plane_available, scope.runtime_cell_available, compatibility_status);
  return m;
}

}  // namespace tesmar::cli::app::cloud
