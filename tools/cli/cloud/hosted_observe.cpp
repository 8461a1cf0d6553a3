#include "cli/cloud/hosted_observe.hpp"

#include <utility>

#include "cli/cloud/client.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

void CloudObserveReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("runtime_endpoint", runtime_endpoint);
  w.member("lineage_id", lineage_id);
  w.member("observation_class", observation_class);
  w.key("observation_accepted");
  w.boolean(observation_accepted);
  w.member("observed_at", observed_at);
  w.end_object();
}

std::string_view cloud_receipt_version(std::string_view management_plane_url) {
  return is_live_session(management_plane_url) ? kLiveCloudManagementVersion : kLocalCloudCellVersion;
}

std::expected<CloudObserveReceipt, AppCommandError> execute_cloud_observe_command(const std::filesystem::path& start,
                                                                                  const CloudObserveCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(app_dir.error());
  const CloudPaths paths = cloud_paths(*app_dir);
  auto session = load_session(paths.session);
  if (!session) return std::unexpected(session.error());
  // A token is required in both modes, although the local cell does not check it.
  const auto token = optional_runtime_token(command.token, command.token_env);
  if (!token) return std::unexpected(cloud_error(std::string(kRuntimeTokenRequiredMessage)));
  auto endpoint = runtime_endpoint(*session);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto payload = parse_payload_json(command.payload_json);
  if (!payload) return std::unexpected(payload.error());

  std::string observed_at;
  if (is_live_session(session->management_plane_url)) {
    auto answer = post_live_runtime_observation(*endpoint, token, command.lineage, command.observation_class,
                                                std::move(*payload));
    if (!answer) return std::unexpected(answer.error());
    auto stamped = runtime_observe_response_observed_at(*answer);
    if (!stamped) return std::unexpected(stamped.error());
    observed_at = std::move(*stamped);
  } else {
    auto stamped =
        remember_local_observation(paths.local_cell, command.lineage, command.observation_class, std::move(*payload));
    if (!stamped) return std::unexpected(stamped.error());
    observed_at = std::move(*stamped);
  }
  return CloudObserveReceipt{std::string(cloud_receipt_version(session->management_plane_url)),
                             session->provider,
                             std::move(*endpoint),
                             command.lineage,
                             command.observation_class,
                             true,
                             std::move(observed_at)};
}

std::expected<core::json::Value, AppCommandError> post_live_runtime_observation(std::string_view runtime_endpoint,
                                                                                const std::optional<std::string>& token,
                                                                                std::string_view lineage_id,
                                                                                std::string_view observation_class,
                                                                                core::json::Value payload) {
  core::json::Object body;
  body.emplace("class", core::json::Value(observation_class));
  body.emplace("lineage_id", core::json::Value(lineage_id));
  body.emplace("payload", std::move(payload));
  const std::string url = without_trailing_slashes(runtime_endpoint) + "/observe";
  return http_json_request("POST", url, core::json::Value(std::move(body)), token, {200, 201, 202}, "runtime observe");
}

std::expected<std::string, AppCommandError> runtime_observe_response_observed_at(const core::json::Value& answer) {
  const core::json::Value* stamp = answer.is_object() ? answer.find("observed_at") : nullptr;
  if (stamp == nullptr || !stamp->is_string() || trimmed(stamp->as_string()).empty()) {
    return std::unexpected(cloud_error("runtime observe response omitted system observed_at"));
  }
  auto normalized = core::time::normalize_timestamp_utc_millis(stamp->as_string());
  if (!normalized) {
    return std::unexpected(cloud_error("runtime observe response returned invalid observed_at: " +
                                       core::time::message(normalized.error())));
  }
  return std::move(*normalized);
}

std::expected<std::string, AppCommandError> remember_local_observation(const std::filesystem::path& local_cell_path,
                                                                       std::string_view lineage_id,
                                                                       std::string_view observation_class,
                                                                       core::json::Value payload) {
  auto state = load_cell_state(local_cell_path);
  if (!state) return std::unexpected(state.error());
  std::string observed_at = core::time::system_timestamp_utc_millis();
  CloudObservationRecord record;
  record.lineage_id = std::string(lineage_id);
  record.observation_class = std::string(observation_class);
  record.payload = std::move(payload);
  record.observed_at = observed_at;
  state->observations.push_back(std::move(record));
  if (auto written = write_json(local_cell_path, *state); !written) return std::unexpected(written.error());
  return observed_at;
}

}  // namespace tesmar::cli::app::cloud
