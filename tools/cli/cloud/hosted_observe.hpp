// Posting one observation to a hosted runtime cell, and the `cloud observe` command. Every post
// of the cloud commands (observe, the Studio's hosted append, the endpoint smoke test) goes
// through `post_live_runtime_observation`, so the route, body and accepted statuses are fixed
// here once. A session of the local simulated cell records the observation in the cell file
// instead.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/local_cell.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

inline constexpr std::string_view kRuntimeTokenRequiredMessage =
    "runtime token required; pass --token-env TESMAR_RUNTIME_TOKEN after `tesmar cloud token issue --json`";

struct CloudObserveCommand {
  std::string lineage = "default";
  std::string observation_class = "cli.observation";
  std::optional<std::string> payload_json;
  std::optional<std::string> token;
  std::optional<std::string> token_env;
};

struct CloudObserveReceipt {
  std::string version;
  std::string provider;
  std::string runtime_endpoint;
  std::string lineage_id;
  std::string observation_class;
  bool observation_accepted = true;
  std::string observed_at;
  void write_json(core::json::Writer& w) const;
};

// The receipt version of a session: live or local cell.
std::string_view cloud_receipt_version(std::string_view management_plane_url);

std::expected<CloudObserveReceipt, AppCommandError> execute_cloud_observe_command(const std::filesystem::path& start,
                                                                                  const CloudObserveCommand& command);

// POST {endpoint without trailing "/"}/observe with {"class","lineage_id","payload"}, accepting
// 200, 201 and 202 (label "runtime observe"); the parsed answer, null for an empty body.
std::expected<core::json::Value, AppCommandError> post_live_runtime_observation(std::string_view runtime_endpoint,
                                                                                const std::optional<std::string>& token,
                                                                                std::string_view lineage_id,
                                                                                std::string_view observation_class,
                                                                                core::json::Value payload);

// The answer's `observed_at` in canonical form.
std::expected<std::string, AppCommandError> runtime_observe_response_observed_at(const core::json::Value& answer);

// Appends the observation to the local cell file; returns the `observed_at` it recorded.
std::expected<std::string, AppCommandError> remember_local_observation(const std::filesystem::path& local_cell_path,
                                                                       std::string_view lineage_id,
                                                                       std::string_view observation_class,
                                                                       core::json::Value payload);

}  // namespace tesmar::cli::app::cloud
