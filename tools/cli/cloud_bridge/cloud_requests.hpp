// The request bodies of the cloud routes, decoded strictly from the parsed body: unknown members
// ignored, a required member missing or a member of the wrong type refused with the decoder's
// message (which the router answers 400 "payload.invalid_json"); JSON null counts as absent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace tesmar::cli::cloud_bridge {

using core::json::Error;

struct HttpStudioCloudLoginRequest {
  std::optional<std::string> subject_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> management_plane_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
  std::string auth_intent = "sign_in";
  bool force_account_selection = false;
  bool wait_for_browser = false;
  std::optional<std::uint64_t> timeout_seconds;
  static std::expected<HttpStudioCloudLoginRequest, Error> from_json_value(const core::json::Value& v);
};

struct HttpStudioCloudLoginCompleteRequest {
  std::optional<std::uint64_t> timeout_seconds;
  static std::expected<HttpStudioCloudLoginCompleteRequest, Error> from_json_value(const core::json::Value& v);
};

struct HttpStudioCloudMagicAuthStartRequest {
  std::string email;
  std::optional<std::string> management_plane_url;
  std::optional<std::string> invite_code;
  static std::expected<HttpStudioCloudMagicAuthStartRequest, Error> from_json_value(const core::json::Value& v);
};

struct HttpStudioCloudMagicAuthCompleteRequest {
  std::string email;
  std::string code;
  std::optional<std::string> management_plane_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
  static std::expected<HttpStudioCloudMagicAuthCompleteRequest, Error> from_json_value(const core::json::Value& v);
};

struct HttpStudioCloudSelectRequest {
  std::string project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> app_id;
  std::optional<std::string> app_name;
  std::optional<std::string> environment_id;
  std::optional<std::string> environment_name;
  std::optional<std::string> organization_name;
  static std::expected<HttpStudioCloudSelectRequest, Error> from_json_value(const core::json::Value& v);
};

// Deploy and promote.
struct HttpStudioCloudLineageRequest {
  std::optional<std::string> lineage_id;
  static std::expected<HttpStudioCloudLineageRequest, Error> from_json_value(const core::json::Value& v);
};

// Pause, archive and rollback.
struct HttpStudioCloudLifecycleRequest {
  std::optional<std::string> lineage_id;
  std::optional<std::string> package_digest;
  std::optional<std::string> reason;
  static std::expected<HttpStudioCloudLifecycleRequest, Error> from_json_value(const core::json::Value& v);
};

struct HttpStudioCloudPublishRequest {
  std::string project_id;
  std::optional<std::string> lineage_id;
  std::optional<std::string> subject_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> management_plane_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
  bool wait_for_browser = false;
  std::optional<std::uint64_t> timeout_seconds;
  std::optional<std::string> project_name;
  std::optional<std::string> app_id;
  std::optional<std::string> app_name;
  std::optional<std::string> environment_id;
  std::optional<std::string> environment_name;
  std::optional<std::string> organization_name;
  std::vector<std::string> token_scopes;
  std::optional<std::uint64_t> token_ttl_seconds;
  std::optional<std::string> token_id;
  std::optional<std::string> observed_class;
  std::optional<std::string> observe_payload_json;
  std::optional<std::string> export_output;
  static std::expected<HttpStudioCloudPublishRequest, Error> from_json_value(const core::json::Value& v);
};

}  // namespace tesmar::cli::cloud_bridge
