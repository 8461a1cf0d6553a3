// `tesmar cloud login`: signs a workspace in, live through a device authorization that the user
// confirms in a browser (and its poll loop), or as a local simulated session; also the wait of the
// hosted browser sign-in, which watches the session file until the server's callback writes it.
// The sign-in state lives only in the workspace session file. The receipt shows a fingerprint of
// the session credential, never the credential.
#pragma once

#include <cstdint>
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

struct CloudLoginCommand {
  std::string subject;
  std::string organization;
  std::optional<std::string> management_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
  std::uint64_t timeout_seconds = 300;  // 0 counts as 1
  bool wait = false;
  CloudAuthClient auth_client = CloudAuthClient::Cli;
  CloudAuthIntent auth_intent = CloudAuthIntent::SignIn;
  bool force_account_selection = false;
};

struct CloudLoginReceipt {
  std::string version;
  std::string provider;
  std::string subject_id;
  std::string organization_id;
  std::string session_token_digest;  // the fingerprint of the session credential
  std::string management_plane_url;
  std::string runtime_cell_url;
  std::string expires_at;
  std::optional<std::string> auth_status;  // keys of absent optional texts are left out
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::vector<std::string> scopes;
  std::string account_readiness_status;
  CloudAuthClient auth_client = CloudAuthClient::Cli;
  CloudAuthIntent auth_intent = CloudAuthIntent::SignIn;
  std::string session_path;

  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

// The fixed label hashed first into every local session credential (26 characters).
inline constexpr std::string_view kLocalSessionDigestLabel = "tesmar-local-cloud-session";

std::expected<CloudLoginReceipt, AppCommandError> execute_cloud_login_command(const std::filesystem::path& start,
                                                                              const CloudLoginCommand& command);

// Waits for a pending sign-in: a hosted browser sign-in ("workos-authkit") by re-reading the
// session file once a second, any other by polling the device authorization. On success the
// session holds the finished sign-in (a device sign-in has been written to `path`).
std::expected<void, AppCommandError> complete_live_cloud_login(const std::filesystem::path& path, CloudSession& session,
                                                               std::uint64_t interval_seconds,
                                                               std::uint64_t timeout_seconds);

CloudLoginReceipt cloud_login_receipt(const std::filesystem::path& app_dir, const CloudSession& session);

// "sha256:" and 64 hex digits over the framed label and texts (a local session credential).
std::string local_session_token_digest(std::string_view subject, std::string_view organization, std::string_view now);

// The absolute end of a session that lives `seconds` from now ("YYYY-MM-DDTHH:MM:SS.mmmZ").
std::string session_end_after(std::uint64_t seconds);

}  // namespace tesmar::cli::app::cloud
