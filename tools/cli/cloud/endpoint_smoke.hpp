// The `cloud endpoint-smoke` command: whether the hosted service of the session answers end to
// end. It probes the management plane's and the runtime cell's health routes (a failed probe is
// a false flag, never an error) and, with a runtime token at hand, appends one smoke observation
// to a lineage and exports that lineage back. A local-cell session is never contacted. Reads the
// cloud session only; writes nothing locally.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudEndpointSmokeCommand {
  std::string lineage = "default";
  std::optional<std::string> token;
  std::optional<std::string> token_env;
};

struct CloudEndpointSmokeReceipt {
  std::string version;
  std::string provider;
  bool management_plane_available = false;
  bool runtime_cell_available = false;
  std::string runtime_endpoint;
  bool observation_accepted = false;
  bool export_available = false;
  bool hosted_semantic_evaluation = false;
  bool effect_receipt_verified = false;
  std::string authority = "wasm_authoritative";
  std::string runtime_role = "wasm_authoritative";
  std::string evaluator_component_digest;
  std::string evaluator_wit_digest;
  std::string component_abi_version = "tesmar.evaluator-wasm-abi.v1";
  std::string runtime_profile_digest = "sha256:tesmar-runtime-profile-v1";
  std::string lineage_id;
  void write_json(core::json::Writer& w) const;
};

std::expected<CloudEndpointSmokeReceipt, AppCommandError> execute_cloud_endpoint_smoke_command(
    const std::filesystem::path& start, const CloudEndpointSmokeCommand& command);

}  // namespace tesmar::cli::app::cloud
