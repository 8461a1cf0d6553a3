#include "cli/cloud/hosted_export.hpp"

#include <system_error>
#include <utility>

#include "cli/app/artifact_files.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/cloud/client.hpp"
#include "cli/cloud/hosted_observations.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/digest/sha256.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

AppCommandError write_failed(const std::filesystem::path& path, const std::error_code& ec) {
  return AppCommandError{AppCommandError::WriteArtifact{path.string(), ec.message()}};
}

std::optional<std::string> string_member(const core::json::Value& object, std::string_view key) {
  const core::json::Value* v = object.is_object() ? object.find(key) : nullptr;
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::vector<core::json::Value> array_member(const core::json::Value& document, std::string_view key) {
  const core::json::Value* v = document.find(key);
  if (v == nullptr || !v->is_array()) return {};
  return v->as_array();
}

}  // namespace

std::expected<CloudExportReceipt, AppCommandError> execute_cloud_export_command(const std::filesystem::path& start,
                                                                                const CloudExportCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(app_dir.error());
  const CloudPaths paths = cloud_paths(*app_dir);
  auto session = load_session(paths.session);
  if (!session) return std::unexpected(session.error());
  auto state = load_cell_state(paths.local_cell);
  if (!state) return std::unexpected(state.error());
  auto deployment = latest_deployment_for_lineage(state->deployments, command.lineage);
  if (!deployment) return std::unexpected(deployment.error());

  auto snapshot = AppSnapshot::load_with_redaction_mode(*app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto package = snapshot->export_migration_package(command.lineage);
  if (!package) return std::unexpected(package.error());
  std::filesystem::path export_path = *package;
  if (command.output) {
    if (auto copied = copy_export(*package, *command.output); !copied) return std::unexpected(copied.error());
    export_path = *command.output;
  }
  auto digest = file_artifact_digest(export_path);
  if (!digest) return std::unexpected(digest.error());

  CloudExportReceipt receipt;
  receipt.version = std::string(kLocalCloudCellVersion);
  receipt.provider = session->provider;
  receipt.lineage_id = command.lineage;
  receipt.package_digest = deployment->package_digest;
  receipt.evaluator_digest = deployment->evaluator_digest;
  receipt.migration_package = render_relative_path(*app_dir, export_path);
  receipt.migration_package_digest = std::move(*digest);
  receipt.local_replay_handoff = false;
  receipt.exported_at = core::time::system_timestamp_utc_millis();
  state->exports.push_back(receipt);
  if (auto written = write_json(paths.local_cell, *state); !written) return std::unexpected(written.error());
  return receipt;
}

std::expected<void, AppCommandError> copy_export(const std::filesystem::path& source,
                                                 const std::filesystem::path& destination) {
  const std::filesystem::path parent = destination.parent_path();
  std::error_code ec;
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(write_failed(parent, ec));
  }
  std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(write_failed(destination, ec));
  return {};
}

std::expected<core::json::Value, AppCommandError> fetch_live_runtime_export(std::string_view runtime_endpoint,
                                                                            const std::optional<std::string>& token,
                                                                            std::string_view lineage_id) {
  const std::string url =
      without_trailing_slashes(runtime_endpoint) + "/export?lineage_id=" + percent_encode(lineage_id);
  return http_json_request("GET", url, std::nullopt, token, {200}, "runtime export");
}

std::expected<LiveHostedExport, AppCommandError> live_hosted_export_from_document(const core::json::Value& document,
                                                                                  std::string_view lineage_id) {
  const core::json::Value* observations = document.is_object() ? document.find("observations") : nullptr;
  if (observations == nullptr || !observations->is_array()) {
    return std::unexpected(cloud_error("hosted export omitted observations array"));
  }
  LiveHostedExport hosted;
  std::uint64_t position = 0;
  for (const core::json::Value& entry : observations->as_array()) {
    auto observation = cloud_observation_from_hosted_value(entry, lineage_id, ++position);
    if (!observation) return std::unexpected(observation.error());
    hosted.observations.push_back(std::move(*observation));
  }
  hosted.hosted_export_digest = string_member(document, "hosted_export_digest");
  hosted.projection_source = string_member(document, "projection_source");
  hosted.runtime_truth = string_member(document, "runtime_truth");
  if (const core::json::Value* round_trip = document.find("round_trip"); round_trip != nullptr) {
    hosted.shared_runtime_error = string_member(*round_trip, "shared_runtime_error");
  }
  if (const core::json::Value* run = document.find("evaluator_run"); run != nullptr) {
    hosted.runtime_role = string_member(*run, "runtime_role");
  }
  for (const core::json::Value& entry : array_member(document, "diagnostics")) {
    auto code = string_member(entry, "code");
    if (!code) continue;
    hosted.diagnostics.push_back(cloud_target_diagnostic(
        std::move(*code), string_member(entry, "severity").value_or("error"),
        string_member(entry, "message").value_or("Hosted runtime returned a terminal diagnostic.")));
  }
  // A report the record's reader refuses is dropped without a word: it is advisory here.
  if (const core::json::Value* report = document.find("runtime_compatibility"); report != nullptr) {
    if (auto read = shell::runtime_version::runtime_compatibility_report_from_json(*report); read) {
      hosted.runtime_compatibility = std::move(*read);
    }
  }
  hosted.facts = array_member(document, "facts");
  hosted.intents = array_member(document, "intents");
  hosted.effects = array_member(document, "effects");
  return hosted;
}

std::string hosted_refresh_token_id(std::string_view lineage_id) {
  core::digest::Sha256 sha;
  update_digest_string(sha, "hosted-refresh");
  update_digest_string(sha, lineage_id);
  const std::string digest = core::digest::digest_text(sha.finish());
  std::string hex;
  for (char c : digest) {
    const bool is_hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (is_hex) hex.push_back(c);
    if (hex.size() == 16) break;
  }
  return "studio-hosted-refresh-" + hex;
}

std::expected<LiveHostedExport, AppCommandError> load_live_hosted_export(const std::filesystem::path& app_path,
                                                                         std::string_view lineage_id) {
  CloudRuntimeTokenIssueCommand request;
  request.scopes = {"export"};
  request.token_id = hosted_refresh_token_id(lineage_id);
  request.expires_in_seconds = 900;
  // Not remembered: this token serves one read and is left to expire.
  auto issued = execute_cloud_runtime_token_issue_command_inner(app_path, request, false);
  if (!issued) return std::unexpected(issued.error());
  if (!issued->token) {
    return std::unexpected(cloud_error("cloud runtime token issue did not return plaintext token for hosted refresh"));
  }
  auto document = fetch_live_runtime_export(issued->runtime_endpoint, issued->token, lineage_id);
  if (!document) return std::unexpected(document.error());
  return live_hosted_export_from_document(*document, lineage_id);
}

}  // namespace tesmar::cli::app::cloud
