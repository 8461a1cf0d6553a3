// `export benchmark-report`: measures an app against fixed budgets and writes the result to
// `generated/verification/<app_id>.benchmark-report.json` ("tesmar_benchmark_report_v1"): the
// cold start of a dev session and one Studio-style status round trip over its inspection API,
// an ontology and a mapping hot reload (all on a throw-away copy of the app, so the app's own
// files are never touched), an in-memory and a fresh-store replay of every selected fixture, and
// a full verification. The command fails when the verification fails, or when a budget is
// exceeded and `TESMAR_ALLOW_BENCHMARK_REGRESSIONS` is not set; the report is written in either
// case. With the variable set no session is started and the report says that the runtime
// profiles were not measured (rather than claiming 0 ms within budget).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::benchmark {

inline constexpr std::uint64_t kColdStartBudgetMs = 3000;
inline constexpr std::uint64_t kHotReloadBudgetMs = 250;
inline constexpr std::uint64_t kReplayBudgetMs = 5000;
inline constexpr std::uint64_t kStudioRefreshBudgetMs = 150;
inline constexpr std::uint64_t kVerifyBudgetMs = 30000;
// The replay and verify budgets apply only from this many observations on.
inline constexpr std::uint64_t kLargeObservationCount = 50000;

// A duration against its budget; `duration_ms` absent when nothing was measured.
struct BenchmarkMeasurement {
  std::optional<std::uint64_t> duration_ms;
  std::uint64_t budget_ms = 0;
  bool within_budget() const { return !duration_ms || *duration_ms <= budget_ms; }
  void write_json(core::json::Writer& w) const;
};

struct ReloadBenchmarkProfile {
  std::string label;  // "<reload path>:<changed path>"
  shell::manifest::ReloadPath reload_path = shell::manifest::ReloadPath::SemanticRebuild;
  std::string changed_path;
  std::optional<std::uint64_t> wall_duration_ms;  // absent when not measured
  std::optional<std::uint64_t> processing_duration_ms;
  std::uint64_t budget_ms = kHotReloadBudgetMs;
  bool within_budget() const { return !wall_duration_ms || *wall_duration_ms <= budget_ms; }
  void write_json(core::json::Writer& w) const;
};

struct BenchmarkFixtureReport {
  std::string fixture;
  std::uint64_t observation_count = 0, atom_count = 0, fact_count = 0, intent_count = 0, contradiction_count = 0;
  std::uint64_t raw_replay_duration_ms = 0;
  std::uint64_t fresh_store_replay_duration_ms = 0;
  bool replay_budget_regression = false;
  std::string revision_digest;
  void write_json(core::json::Writer& w) const;
};

// Whether a fixture's fresh-store replay breaks its budget: only large fixtures count.
bool replay_budget_regression(std::uint64_t observation_count, std::uint64_t fresh_store_replay_ms);
bool verify_budget_regression(std::uint64_t observation_count, std::uint64_t verification_ms);

// Measures and writes the report; returns its app-relative path.
std::expected<std::string, app::AppCommandError> execute_export_benchmark_report(
    const std::filesystem::path& start, const std::optional<std::string>& fixture);

}  // namespace tesmar::cli::benchmark
