// Storage statistics and garbage collection: how much space an app's local state takes (the
// store, its blobs, checkpoints and the archive files under `.tesmar/archive`), per lineage and
// in total, and the removal of what nothing needs any more (disposable checkpoints, and every
// archive file of a lineage but its newest when archive retention is configured).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/analysis/records.hpp"
#include "cli/analysis/reduct_analysis.hpp"
#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app {

struct StorageRetentionReport {
  std::optional<std::string> archive_after;
  bool archive_gc_enabled = false;
  void write_json(core::json::Writer& w) const;
};

struct LineageStorageReport {
  std::string lineage_id;
  std::uint64_t observation_count = 0;
  std::uint64_t checkpoint_count = 0;
  std::uint64_t active_checkpoint_count = 0;
  std::uint64_t disposable_checkpoint_count = 0;
  std::uint64_t attempt_report_count = 0;
  std::uint64_t committed_attempt_report_count = 0;
  std::uint64_t rejected_attempt_report_count = 0;
  std::uint64_t fact_plane_entry_count = 0;
  std::uint64_t intent_plane_entry_count = 0;
  std::uint64_t checkpoint_bytes = 0;
  std::uint64_t active_checkpoint_bytes = 0;
  std::uint64_t disposable_checkpoint_bytes = 0;
  std::uint64_t archive_file_count = 0;
  std::uint64_t archive_bytes = 0;
  std::uint64_t disposable_archive_file_count = 0;
  std::uint64_t disposable_archive_bytes = 0;
  void write_json(core::json::Writer& w) const;
};

struct StorageStatsReport {
  std::string app_id;
  std::string store_path;
  StorageRetentionReport retention;
  std::uint64_t lineage_count = 0;
  std::uint64_t observation_count = 0;
  std::uint64_t store_bytes = 0;
  std::uint64_t blob_count = 0;
  std::uint64_t blob_bytes = 0;
  std::uint64_t inline_payload_bytes = 0;
  std::uint64_t materialization_bytes = 0;
  std::uint64_t retained_materialization_bytes = 0;
  std::uint64_t disposable_materialization_bytes = 0;
  std::uint64_t checkpoint_count = 0;
  std::uint64_t active_checkpoint_count = 0;
  std::uint64_t disposable_checkpoint_count = 0;
  std::uint64_t archive_file_count = 0;
  std::uint64_t archive_bytes = 0;
  std::uint64_t retained_archive_bytes = 0;
  std::uint64_t disposable_archive_file_count = 0;
  std::uint64_t disposable_archive_bytes = 0;
  std::vector<LineageStorageReport> lineages;
  // The app's program analyses, copied from its snapshot.
  analysis::MonotonicitySummary monotonicity_summary;
  std::vector<analysis::StratumMonotonicityRecord> strata;
  std::vector<analysis::NamespaceReductPartition> partitions;
  reduct_analysis::NamespaceReductReport reduct_report;
  void write_json(core::json::Writer& w) const;
};

struct StorageGcReport {
  std::string app_id;
  std::string store_path;
  bool dry_run = false;
  StorageRetentionReport retention;
  std::uint64_t checkpoints_removed_count = 0;
  std::uint64_t checkpoints_removed_bytes = 0;
  std::uint64_t checkpoints_retained_count = 0;
  std::uint64_t checkpoints_retained_bytes = 0;
  std::uint64_t archives_removed_file_count = 0;
  std::uint64_t archives_removed_bytes = 0;
  std::uint64_t archives_retained_file_count = 0;
  std::uint64_t archives_retained_bytes = 0;
  void write_json(core::json::Writer& w) const;
};

struct ArchiveFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified{};
};

struct LineageArchiveInventory {
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t retained_file_count = 0;
  std::uint64_t retained_bytes = 0;
  std::uint64_t disposable_file_count = 0;
  std::uint64_t disposable_bytes = 0;
};

struct ArchiveInventory {
  std::map<std::string, LineageArchiveInventory> lineages;
  LineageArchiveInventory totals;
  std::vector<std::filesystem::path> disposable_files;
};

// With archive gc enabled each lineage directory keeps only its newest file (by modification
// time, ties by path); files directly in the archive directory and symbolic links are ignored.
std::expected<ArchiveInventory, AppCommandError> scan_archive_inventory(const std::filesystem::path& archive_dir,
                                                                        bool archive_gc_enabled);
std::expected<void, AppCommandError> collect_archive_files(const std::filesystem::path& dir,
                                                           std::vector<ArchiveFile>& files);

// The namespaces reachable from `start` in `graph`, `start` included.
std::set<std::string> reachable_namespaces(const std::map<std::string, std::set<std::string>>& graph,
                                           const std::string& start);
std::string render_agent_surface_label(const analysis::NamespaceReductPartition& partition);

std::expected<StorageStatsReport, AppCommandError> execute_stats_command(const std::filesystem::path& start);
std::expected<StorageGcReport, AppCommandError> execute_gc_command(const std::filesystem::path& start, bool dry_run);

}  // namespace tesmar::cli::app
