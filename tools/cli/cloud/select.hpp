// `tesmar cloud select`: chooses where in the hosted cloud a workspace lives (project, app,
// environment inside the session's organization), registers the four levels with a live
// management plane (each created or selected) and stores the choice as the session's selection.
// Without an app id the workspace gets a hosted app id of its own, generated once and kept in
// ".tesmar/cloud/workspace-identity.json".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudSelectCommand {
  std::string project_id;
  std::string environment_id;
  std::optional<std::string> project_name;
  std::optional<std::string> app_id;
  std::optional<std::string> app_name;
  std::optional<std::string> environment_name;
  std::optional<std::string> organization_name;
};

struct CloudSelectionReceipt {
  std::string version;
  std::string provider;
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string scope_status = "created_or_selected";
  bool scope_handoff = false;
  std::string management_plane_url;
  std::string session_path;

  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

std::expected<CloudSelectionReceipt, AppCommandError> execute_cloud_select_command(const std::filesystem::path& start,
                                                                                   const CloudSelectCommand& command);

// A stored hosted app id is kept when it is 1 to 63 bytes of a-z, 0-9 and "-", beginning and
// ending with a letter or digit.
bool valid_cloud_app_id(std::string_view id);
// "{adjective}-{noun}-{8 hex digits}" from six random bytes.
std::string generated_cloud_app_id(std::string_view random6);

}  // namespace tesmar::cli::app::cloud
