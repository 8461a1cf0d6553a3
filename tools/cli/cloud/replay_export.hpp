// The commands that tie hosted evidence back to local verification. `cloud replay-export`
// writes a lineage's hosted export (fetched from the runtime cell for a live session, the local
// cell's package export otherwise) to an artifact file, runs the app's local verification beside
// it as parity evidence and, for a live export, records it in the cell file. `cloud
// verify-status` reports the verification recorded with a deployment; it reads local state only.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudReplayExportCommand {
  std::string lineage = "default";
  // Used unchanged; absent: generated/verification/hosted-export.json under the app folder.
  std::optional<std::string> output;
  std::optional<std::string> token;
  std::optional<std::string> token_env;
};

struct CloudReplayExportReceipt {
  std::string version;
  std::string provider;
  std::string lineage_id;
  std::string runtime_endpoint;
  std::string export_artifact;
  std::string hosted_export_digest;
  bool local_replay_verified = false;
  std::string local_replay_role = "parity_verification_evidence_only";
  std::string runtime_role = "wasm_authoritative";
  std::string evaluator_component_digest;
  std::string evaluator_wit_digest;
  std::string component_abi_version = "tesmar.evaluator-wasm-abi.v1";
  std::string runtime_profile_digest = "sha256:tesmar-runtime-profile-v1";
  bool hosted_authority_verified = true;
  std::string verified_at;
  void write_json(core::json::Writer& w) const;
};

std::expected<CloudReplayExportReceipt, AppCommandError> execute_cloud_replay_export_command(
    const std::filesystem::path& start, const CloudReplayExportCommand& command);

struct CloudVerifyStatusCommand {
  std::optional<std::string> package_digest;
};

struct CloudVerifyStatusReceipt {
  std::string version;
  std::string provider;
  std::string package_digest;
  std::string status;  // "passed" or "failed"
  std::string verification_bundle;
  std::string checked_at;
  void write_json(core::json::Writer& w) const;
};

std::expected<CloudVerifyStatusReceipt, AppCommandError> execute_cloud_verify_status_command(
    const std::filesystem::path& start, const CloudVerifyStatusCommand& command);

}  // namespace tesmar::cli::app::cloud
