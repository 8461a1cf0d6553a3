// The account commands around a stored session: the auth state of a workspace (who is signed in,
// whether the session can be used now, which default scopes it lacks), sign-out (tells a live
// management plane, removes the workspace file and the Studio account copy), and the account
// readiness of the session's organization (`tesmar cloud readiness`). Also the Managed Cloud V1
// readiness record that the status command fills. No receipt carries the session credential.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudAuthStateReceipt {
  std::string version{kCloudSessionVersion};
  std::string provider = "none";
  CloudAuthState auth_state = CloudAuthState::Unauthenticated;
  bool signed_in = false;
  std::optional<std::string> subject_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> session_token_digest;  // the fingerprint of the credential
  std::optional<std::string> management_plane_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> expires_at;
  std::optional<std::string> account_readiness_status;
  std::vector<std::string> scopes;
  std::vector<std::string> missing_scopes;
  std::optional<CloudAuthClient> auth_client;
  std::optional<CloudAuthIntent> auth_intent;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::string session_path;
  bool secret_material_persisted = false;

  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

struct CloudSignOutReceipt {
  std::string version{kCloudSessionVersion};
  bool signed_out = true;
  std::string session_path;
  CloudAuthState auth_state = CloudAuthState::Unauthenticated;
  std::optional<std::string> logout_url;
  bool remote_logout_attempted = false;
  std::string remote_logout_status = "not_required";
  bool secret_material_persisted = false;

  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

struct CloudAccountReadinessReceipt {
  std::string version;
  std::string provider;
  std::string organization_id;
  std::string onboarding_status;
  std::string default_plan_id;
  std::string billing_status;
  std::string offboarding_status;
  std::string runtime_truth;
  std::string checked_at;

  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

struct CloudManagedV1ReadinessStatus {
  std::string state;  // "NotReady", "CanaryReady", "Degraded", "ProductionReady"
  bool production_traffic_allowed = false;
  std::string evidence_source;
  std::string checked_at;
  std::vector<std::string> blocking_diagnostics;
  std::string summary;

  // "Managed Cloud V1 readiness: {state} (production traffic={blocked|enabled}, source={source};
  // blocking={reasons joined with ", "})".
  static std::string summary_text(std::string_view state, bool production_traffic_allowed,
                                  std::string_view evidence_source, const std::vector<std::string>& blocking);
  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

// The state a session's status text, readiness and scope flag give.
CloudAuthState cloud_auth_state_from_status(const std::optional<std::string>& status, std::string_view readiness,
                                            bool insufficient_scope);

std::expected<CloudAuthStateReceipt, AppCommandError> execute_cloud_auth_state_command(
    const std::filesystem::path& start);
std::expected<CloudSignOutReceipt, AppCommandError> execute_cloud_sign_out_command(const std::filesystem::path& start);
std::expected<CloudAccountReadinessReceipt, AppCommandError> execute_cloud_account_readiness_command(
    const std::filesystem::path& start);

}  // namespace tesmar::cli::app::cloud
