// The local simulated cloud cell: its whole state, `LocalCloudCellState`, is one JSON file in the
// app folder (".tesmar/cloud/local-cell.json"). A session whose management URL is not http(s)
// works against it instead of the hosted service; live commands keep the same file as their local
// record of what they did. Here: the state and its element records (export receipts, observation
// records), loading and writing state files, and the small shared routines over the state
// (lineage heads, the newest deployment of a lineage, the broker state in force).
//
// Every change is a read-modify-write of the whole file: load, change in memory, write whole. An
// operation that fails before its write leaves the file as it was. No lock guards the file, so
// two changing operations on one app folder must not run at the same time. A missing file reads
// as the new, empty state and is not created by reading.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/deployment_records.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

inline constexpr std::string_view kLocalCloudCellVersion = "tesmar_local_cloud_cell_v0";
inline constexpr std::string_view kLiveCloudManagementVersion = "tesmar_live_cloud_management_v0";

// One observation accepted by the local cell; optional keys are left out when absent.
struct CloudObservationRecord {
  std::string lineage_id;
  std::string observation_class;
  core::json::Value payload;
  std::string observed_at;
  std::optional<std::string> observation_ref;
  std::optional<std::string> observation_digest;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> idempotency_digest;
  std::optional<std::string> idempotency_algorithm;

  void write_json(core::json::Writer& w) const;
  static std::expected<CloudObservationRecord, core::json::Error> from_value(const core::json::Value& v);
};

// One export of a lineage; every key is required on reading.
struct CloudExportReceipt {
  std::string version;
  std::string provider;
  std::string lineage_id;
  std::string package_digest;
  std::string evaluator_digest;
  std::string migration_package;
  std::string migration_package_digest;
  bool local_replay_handoff = false;
  std::string exported_at;

  void write_json(core::json::Writer& w) const;
  static std::expected<CloudExportReceipt, core::json::Error> from_value(const core::json::Value& v);
};

struct LocalCloudCellState {
  std::string version{kLocalCloudCellVersion};
  std::vector<CloudDeploymentRecord> deployments;  // oldest first
  std::optional<CloudActivationRecord> live_activation;
  std::vector<CloudExportReceipt> exports;
  std::vector<CloudRuntimeTokenRecord> runtime_tokens;
  std::vector<CloudObservationRecord> observations;
  std::map<std::string, std::uint64_t> lineage_heads;  // never lowered

  void write_json(core::json::Writer& w) const;
  static std::expected<LocalCloudCellState, core::json::Error> from_value(const core::json::Value& v);
  static std::expected<LocalCloudCellState, core::json::Error> from_json(std::string_view text);
};

// The state in the file, or the new, empty state when the file is absent or inaccessible.
// Failures: "failed to read {path}: {error}", "failed to decode artifact {path}: {error}".
std::expected<LocalCloudCellState, AppCommandError> load_cell_state(const std::filesystem::path& path);

// Writes a record (anything with write_json) as the whole file: two-space pretty JSON, no final
// line break, parent folders created. The file is replaced atomically (a fresh file beside it,
// renamed over it), so a reader never sees half a state.
// Failures: "failed to write artifact {folder or path}: {error}".
std::expected<void, AppCommandError> write_json_text(const std::filesystem::path& path, std::string_view text);
template <class Record>
std::expected<void, AppCommandError> write_json(const std::filesystem::path& path, const Record& record) {
  core::json::Writer w(core::json::Layout::Pretty);
  record.write_json(w);
  return write_json_text(path, w.take_text());
}

// Raises the lineage's head to `head` (never lowers it) and writes the state back.
std::expected<void, AppCommandError> remember_cloud_lineage_head(const std::filesystem::path& cell_path,
                                                                 std::string_view lineage_id, std::uint64_t head);

// The most recently recorded deployment of the lineage, whatever its lifecycle status; else the
// cloud error "no hosted deployment has been recorded for lineage '{lineage}'".
std::expected<CloudDeploymentRecord, AppCommandError> latest_deployment_for_lineage(
    const std::vector<CloudDeploymentRecord>& deployments, std::string_view lineage_id);

// The broker state in force: the live activation's, else the newest deployment's, else an empty one.
CloudEffectBrokerState cloud_effect_broker_for_cell(const LocalCloudCellState& cell);

}  // namespace tesmar::cli::app::cloud
