// Hosted exports: the `cloud export` command (the migration package of a lineage's newest
// recorded deployment, written locally and recorded in the cell file; it never calls the hosted
// service), the one fetch of a lineage's hosted export document from a runtime cell, and the
// loading of that document with a short-lived runtime token into what a hosted refresh reads
// (observations, managed projection, diagnostics, runtime compatibility). The replay export,
// the endpoint smoke test, the Studio append, status and the hosted worldview read hosted
// exports only through here.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/observation_target_records.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "shell/runtime_version/compatibility_report.hpp"

namespace tesmar::cli::app::cloud {

struct CloudExportCommand {
  std::string lineage = "default";
  // Used unchanged: a relative path resolves against the working directory.
  std::optional<std::string> output;
};

std::expected<CloudExportReceipt, AppCommandError> execute_cloud_export_command(const std::filesystem::path& start,
                                                                                const CloudExportCommand& command);

// Copies the file, creating the destination's missing folders; "failed to write artifact ...".
std::expected<void, AppCommandError> copy_export(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination);

// GET {endpoint}/export?lineage_id={percent-encoded lineage}, 200 only, label "runtime export".
std::expected<core::json::Value, AppCommandError> fetch_live_runtime_export(std::string_view runtime_endpoint,
                                                                            const std::optional<std::string>& token,
                                                                            std::string_view lineage_id);

struct LiveHostedExport {
  std::vector<core::canonical::Observation> observations;
  std::vector<CloudObservationTargetDiagnostic> diagnostics;
  std::vector<core::json::Value> facts;
  std::vector<core::json::Value> intents;
  std::vector<core::json::Value> effects;
  std::optional<std::string> hosted_export_digest;
  std::optional<std::string> projection_source;
  std::optional<std::string> runtime_truth;
  std::optional<std::string> shared_runtime_error;
  std::optional<std::string> runtime_role;
  std::optional<shell::runtime_version::RuntimeCompatibilityReport> runtime_compatibility;
};

// Reads a hosted export document: "observations" must be an array (each entry through
// `cloud_observation_from_hosted_value`), everything else degrades to absent or empty.
std::expected<LiveHostedExport, AppCommandError> live_hosted_export_from_document(const core::json::Value& document,
                                                                                  std::string_view lineage_id);

// "studio-hosted-refresh-" and 16 hexadecimal characters of a digest of the lineage: the same
// id for every refresh of one lineage.
std::string hosted_refresh_token_id(std::string_view lineage_id);

// Issues a 900-second "export" token (not remembered anywhere), fetches the lineage's hosted
// export and reads it.
std::expected<LiveHostedExport, AppCommandError> load_live_hosted_export(const std::filesystem::path& app_path,
                                                                         std::string_view lineage_id);

}  // namespace tesmar::cli::app::cloud
