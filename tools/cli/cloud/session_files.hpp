// The stored cloud session of an app workspace and of the Studio user, and the records beside it.
// A workspace keeps ".tesmar/cloud/session.json" (its sign-in, selection and runtime token
// reference), ".tesmar/cloud/workspace-identity.json" (its hosted app id) and the local cell file;
// a Studio sign-in against a live management plane is also kept once per user in the Studio
// configuration folder, and serves every workspace that has no session file of its own.
//
// Invariants: a session file is only ever replaced whole (a fresh 0600 file beside it, synced,
// renamed over it, the folder synced), so readers see the old or the new session, never a mix;
// folders created here are 0700; a broken workspace file is an error and never falls back to
// the Studio copy; a session past its absolute expiry counts as no session. The session's
// `session_token_digest` is the bearer credential of the management plane: it is kept only in
// these files and never shown (receipts carry `session_token_fingerprint` of it instead).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

inline constexpr std::string_view kCloudSessionVersion = "tesmar_cloud_session_v0";
inline constexpr std::string_view kWorkspaceIdentityVersion = "tesmar_workspace_cloud_identity_v1";
inline constexpr std::string_view kLoginRequiredMessage = "run `tesmar cloud login` before using hosted cloud commands";

struct CloudPaths {
  std::filesystem::path session;             // .tesmar/cloud/session.json
  std::filesystem::path local_cell;          // .tesmar/cloud/local-cell.json
  std::filesystem::path workspace_identity;  // .tesmar/cloud/workspace-identity.json
};

// The paths below the app folder; nothing is created or checked.
CloudPaths cloud_paths(const std::filesystem::path& app_dir);

// The Studio account copy: $TESMAR_STUDIO_CONFIG_DIR/cloud/session.json, else
// $HOME/.tesmar-studio/cloud/session.json, else $USERPROFILE/.tesmar-studio/...; a variable that
// is set but empty counts as unset. None when no variable gives a folder.
std::optional<std::filesystem::path> studio_account_session_path();

enum class CloudAuthClient { Cli, Studio };
enum class CloudAuthIntent { SignIn, SignUp };
enum class CloudAuthState {
  Unauthenticated,
  PendingBrowserAuthorization,
  Authenticated,
  Expired,
  Revoked,
  Denied,
  Offline,
  AccountNotReady,
  InsufficientScope,
};

std::string_view auth_client_text(CloudAuthClient client);  // "cli", "studio"
std::string_view auth_intent_text(CloudAuthIntent intent);  // "sign_in", "sign_up"
std::string_view auth_state_text(CloudAuthState state);     // "unauthenticated", ...
// The `client_name` that requests carry: "tesmar-cli", "tesmar-studio".
std::string_view auth_client_name(CloudAuthClient client);

struct CloudSelection {
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const CloudSelection&, const CloudSelection&) = default;
};

// The session's reference to the runtime token issued last; never the token itself.
struct CloudRuntimeTokenSession {
  std::string token_id;
  std::string token_digest;
  std::string runtime_endpoint;
  std::vector<std::string> scopes;
  std::string expires_at;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const CloudRuntimeTokenSession&, const CloudRuntimeTokenSession&) = default;
};

// One runtime token row of the local cell file.
struct CloudRuntimeTokenRecord {
  std::string token_id;
  std::string token_digest;
  std::string app_id;
  std::string environment_id;
  std::string runtime_endpoint;
  std::vector<std::string> scopes;
  std::string status;
  std::string issued_at;
  void write_json(core::json::Writer& w) const;
  static std::expected<CloudRuntimeTokenRecord, core::json::Error> from_value(const core::json::Value& v);
  friend bool operator==(const CloudRuntimeTokenRecord&, const CloudRuntimeTokenRecord&) = default;
};

std::vector<std::string> default_studio_session_scopes();
std::string default_account_readiness_status();  // "ready"

struct CloudSession {
  std::string version{kCloudSessionVersion};
  std::string provider;
  std::string subject_id;
  std::string organization_id;
  std::string session_token_digest;  // the management plane's bearer credential: never shown
  std::string management_plane_url;
  std::string runtime_cell_url;
  std::string expires_at;  // descriptive lifetime text as the sign-in reported it
  std::optional<std::string> auth_status;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::vector<std::string> scopes = default_studio_session_scopes();
  std::string account_readiness_status = default_account_readiness_status();
  CloudAuthClient auth_client = CloudAuthClient::Cli;
  CloudAuthIntent auth_intent = CloudAuthIntent::SignIn;
  std::optional<CloudSelection> selection;
  std::optional<CloudRuntimeTokenSession> runtime_token;
  // The absolute end of the session ("YYYY-MM-DDTHH:MM:SS.mmmZ"), written by sign-ins whose answer
  // names a lifetime; the key is left out when absent. A session past it counts as signed out.
  std::optional<std::string> session_expires_at;

  // Pretty (two-space) or compact text, keys in declared order.
  void write_json(core::json::Writer& w) const;
  std::string to_pretty_json() const;
  static std::expected<CloudSession, core::json::Error> from_value(const core::json::Value& v);
  static std::expected<CloudSession, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const CloudSession&, const CloudSession&) = default;
};

// The workspace identity file.
struct WorkspaceCloudIdentity {
  std::string version{kWorkspaceIdentityVersion};
  std::string cloud_app_id;
  std::string source_app_identity;
  std::string created_at;
  void write_json(core::json::Writer& w) const;
  static std::expected<WorkspaceCloudIdentity, core::json::Error> from_json(std::string_view text);
};

struct LoadedCloudSession {
  CloudSession session;
  std::filesystem::path path;  // the file it was read from
};

// A short, stable, non-secret name of a bearer credential: "fp:" and the first 12 hex digits of
// its SHA-256. Receipts and answers show this in place of the credential.
std::string session_token_fingerprint(std::string_view secret);

// True when the session names an absolute expiry (`session_expires_at`, or an `expires_at` that is
// itself a canonical UTC time) that is at or before `now` (canonical UTC text).
bool session_expired(const CloudSession& session, std::string_view now);
bool session_expired_now(const CloudSession& session);

// The workspace file when it reads (a file that does not decode is an error); else the Studio
// account copy when it exists, is not blank and decodes; else none.
std::expected<std::optional<LoadedCloudSession>, AppCommandError> read_workspace_or_studio_account_session(
    const std::filesystem::path& workspace_session_path);

// The session a hosted command works with. No session, or an expired one: "cloud command
// failed: run `tesmar cloud login` before using hosted cloud commands".
std::expected<CloudSession, AppCommandError> load_session(const std::filesystem::path& workspace_session_path);

// Writes the workspace file and, for a signed-in live Studio session, the Studio account copy
// (without selection and runtime token).
std::expected<void, AppCommandError> write_cloud_session(const std::filesystem::path& workspace_session_path,
                                                         const CloudSession& session);

// Replaces one file atomically with `bytes` (0600, folders created 0700).
std::expected<void, AppCommandError> write_private_file_atomic(const std::filesystem::path& path,
                                                               std::string_view bytes);
std::expected<void, AppCommandError> write_json_atomic(const std::filesystem::path& path, const CloudSession& session);

// Creates `dir` and its missing ancestors with mode 0700 (existing folders are left as they are).
std::expected<void, AppCommandError> create_private_directories(const std::filesystem::path& dir);

// The app folder of a start path, with the manifest error wrapped as the command layer shows it.
std::expected<std::filesystem::path, AppCommandError> cloud_app_dir(const std::filesystem::path& start);

}  // namespace tesmar::cli::app::cloud
