#include "cli/cloud/account.hpp"

#include <algorithm>
#include <system_error>

#include "cli/app/artifact_files.hpp"
#include "cli/app/report_json.hpp"
#include "cli/cloud/client.hpp"
#include "core/host/file.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using report_json::boolean;
using report_json::optional_text;
using report_json::texts;

template <class Record>
json::Value tree_of(const Record& record) {
  json::Writer w = json::Writer::tree();
  record.write_json(w);
  return w.take_value();
}

// Removes a file; one that does not exist is fine.
std::expected<void, std::string> remove_if_present(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  return {};
}

}  // namespace

CloudAuthState cloud_auth_state_from_status(const std::optional<std::string>& status, std::string_view readiness,
                                            bool insufficient_scope) {
  if (!status || *status == "authenticated") {
    if (readiness != "ready") return CloudAuthState::AccountNotReady;
    return insufficient_scope ? CloudAuthState::InsufficientScope : CloudAuthState::Authenticated;
  }
  const std::string& s = *status;
  if (s == "pending_browser_authorization" || s == "authorization_pending") {
    return CloudAuthState::PendingBrowserAuthorization;
  }
  if (s == "expired" || s == "expired_token") return CloudAuthState::Expired;
  if (s == "revoked" || s == "revoked_session") return CloudAuthState::Revoked;
  if (s == "denied" || s == "access_denied") return CloudAuthState::Denied;
  if (s == "account_not_ready") return CloudAuthState::AccountNotReady;
  if (s == "insufficient_scope") return CloudAuthState::InsufficientScope;
  return CloudAuthState::Unauthenticated;
}

void CloudAuthStateReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("auth_state", auth_state_text(auth_state));
  boolean(w, "signed_in", signed_in);
  optional_text(w, "subject_id", subject_id);
  optional_text(w, "organization_id", organization_id);
  optional_text(w, "session_token_digest", session_token_digest);
  optional_text(w, "management_plane_url", management_plane_url);
  optional_text(w, "runtime_cell_url", runtime_cell_url);
  optional_text(w, "expires_at", expires_at);
  optional_text(w, "account_readiness_status", account_readiness_status);
  texts(w, "scopes", scopes);
  texts(w, "missing_scopes", missing_scopes);
  optional_text(w, "auth_client",
                auth_client ? std::optional<std::string>(std::string(auth_client_text(*auth_client))) : std::nullopt);
  optional_text(w, "auth_intent",
                auth_intent ? std::optional<std::string>(std::string(auth_intent_text(*auth_intent))) : std::nullopt);
  optional_text(w, "user_code", user_code);
  optional_text(w, "verification_uri", verification_uri);
  optional_text(w, "verification_uri_complete", verification_uri_complete);
  w.member("session_path", session_path);
  boolean(w, "secret_material_persisted", secret_material_persisted);
  w.end_object();
}
json::Value CloudAuthStateReceipt::to_value() const { return tree_of(*this); }

void CloudSignOutReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  boolean(w, "signed_out", signed_out);
  w.member("session_path", session_path);
  w.member("auth_state", auth_state_text(auth_state));
  optional_text(w, "logout_url", logout_url);
  boolean(w, "remote_logout_attempted", remote_logout_attempted);
  w.member("remote_logout_status", remote_logout_status);
  boolean(w, "secret_material_persisted", secret_material_persisted);
  w.end_object();
}
json::Value CloudSignOutReceipt::to_value() const { return tree_of(*this); }

void CloudAccountReadinessReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("organization_id", organization_id);
  w.member("onboarding_status", onboarding_status);
  w.member("default_plan_id", default_plan_id);
  w.member("billing_status", billing_status);
  w.member("offboarding_status", offboarding_status);
  w.member("runtime_truth", runtime_truth);
  w.member("checked_at", checked_at);
  w.end_object();
}
json::Value CloudAccountReadinessReceipt::to_value() const { return tree_of(*this); }

std::string CloudManagedV1ReadinessStatus::summary_text(std::string_view state, bool production_traffic_allowed,
                                                        std::string_view evidence_source,
                                                        const std::vector<std::string>& blocking) {
  std::string reasons;
  for (std::size_t i = 0; i < blocking.size(); ++i) {
    if (i > 0) reasons += ", ";
    reasons += blocking[i];
  }
  if (blocking.empty()) reasons = "none";
  return "Managed Cloud V1 readiness: " + std::string(state) +
         " (production traffic=" + (production_traffic_allowed ? "enabled" : "blocked") +
         ", source=" + std::string(evidence_source) + "; blocking=" + reasons + ")";
}

void CloudManagedV1ReadinessStatus::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("state", state);
  boolean(w, "production_traffic_allowed", production_traffic_allowed);
  w.member("evidence_source", evidence_source);
  w.member("checked_at", checked_at);
  texts(w, "blocking_diagnostics", blocking_diagnostics);
  w.member("summary", summary);
  w.end_object();
}
json::Value CloudManagedV1ReadinessStatus::to_value() const { return tree_of(*this); }

std::expected<CloudAuthStateReceipt, AppCommandError> execute_cloud_auth_state_command(const fs::path& start) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  const CloudPaths paths = cloud_paths(*app_dir);
  auto loaded = read_workspace_or_studio_account_session(paths.session);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  CloudAuthStateReceipt r;
  r.session_path = render_relative_path(*app_dir, paths.session);
  if (!*loaded) {
    r.missing_scopes = default_studio_session_scopes();
    return r;
  }
  const CloudSession& s = (*loaded)->session;
  for (const auto& scope : default_studio_session_scopes()) {
    if (std::find(s.scopes.begin(), s.scopes.end(), scope) == s.scopes.end()) r.missing_scopes.push_back(scope);
  }
  if (session_expired_now(s)) {
    r.auth_state = CloudAuthState::Expired;  // past its end the credential would only be refused
  } else if (is_live_session(s.management_plane_url) && !cloud_management_plane_available(s.management_plane_url)) {
    r.auth_state = CloudAuthState::Offline;
  } else {
    r.auth_state = cloud_auth_state_from_status(s.auth_status, s.account_readiness_status, !r.missing_scopes.empty());
  }
  r.signed_in = r.auth_state == CloudAuthState::Authenticated;
  r.version = s.version;
  r.provider = s.provider;
  r.subject_id = s.subject_id;
  r.organization_id = s.organization_id;
  r.session_token_digest = session_token_fingerprint(s.session_token_digest);
  r.management_plane_url = s.management_plane_url;
  r.runtime_cell_url = s.runtime_cell_url;
  r.expires_at = s.expires_at;
  r.account_readiness_status = s.account_readiness_status;
  r.scopes = s.scopes;
  r.auth_client = s.auth_client;
  r.auth_intent = s.auth_intent;
  r.user_code = s.user_code;
  r.verification_uri = s.verification_uri;
  r.verification_uri_complete = s.verification_uri_complete;
  r.session_path = render_relative_path(*app_dir, (*loaded)->path);
  return r;
}

std::expected<CloudSignOutReceipt, AppCommandError> execute_cloud_sign_out_command(const fs::path& start) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  const CloudPaths paths = cloud_paths(*app_dir);
  auto loaded = read_workspace_or_studio_account_session(paths.session);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  CloudSignOutReceipt r;
  r.session_path = render_relative_path(*app_dir, *loaded ? (*loaded)->path : paths.session);
  if (*loaded && is_live_session((*loaded)->session.management_plane_url)) {
    const CloudSession& s = (*loaded)->session;
    json::Object body{{"client_name", json::Value(auth_client_name(s.auth_client))},
                      {"flow", json::Value("session_logout")}};
    r.remote_logout_attempted = true;
    auto answer = live_management_json_request(s, "POST", "/api/v0/auth/cli/logout", json::Value(std::move(body)),
                                               {200, 202, 204});
    if (!answer) {
      r.remote_logout_status = "unavailable";
    } else {
      const json::Value* url = answer->find("logout_url");
      if (url == nullptr) url = answer->find("url");
      if (url != nullptr && url->is_string() && is_live_session(url->as_string())) {
        r.logout_url = url->as_string();
        r.remote_logout_status = "logout_url_ready";
      } else {
        r.remote_logout_status = "complete";
      }
    }
  }
  if (auto removed = remove_if_present(paths.session); !removed) {
    return std::unexpected(cloud_error("failed to remove cloud session: " + removed.error()));
  }
  if (auto copy = studio_account_session_path()) {
    if (auto removed = remove_if_present(*copy); !removed) {
      return std::unexpected(cloud_error("failed to remove Studio account session: " + removed.error()));
    }
  }
  return r;
}

std::expected<CloudAccountReadinessReceipt, AppCommandError> execute_cloud_account_readiness_command(
    const fs::path& start) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  auto session = load_session(cloud_paths(*app_dir).session);
  if (!session) return std::unexpected(std::move(session.error()));
  CloudAccountReadinessReceipt r;
  r.provider = session->provider;
  r.organization_id = session->organization_id;
  if (!is_live_session(session->management_plane_url)) {
    r.version = "tesmar_local_cloud_cell_v0";
    r.onboarding_status = "ready";
    r.default_plan_id = "founder-free";
    r.billing_status = "not_required_for_local";
    r.offboarding_status = "active";
    r.runtime_truth = "cell-local";
    r.checked_at = core::time::system_timestamp_utc_millis();
    return r;
  }
  auto answer = live_management_json_request(
      *session, "GET", "/api/v0/account/readiness?organization_id=" + percent_encode(session->organization_id),
      std::nullopt, {200});
  if (!answer) return std::unexpected(std::move(answer.error()));
  r.version = "tesmar_live_cloud_management_v0";
  r.onboarding_status = json_string_or(*answer, "onboarding_status", "ready");
  r.default_plan_id = json_string_or(*answer, "default_plan_id", "founder-free");
  r.billing_status = json_string_or(*answer, "billing_status", "unknown");
  r.offboarding_status = json_string_or(*answer, "offboarding_status", "active");
  r.runtime_truth = json_string_or(*answer, "runtime_truth", "cell-local");
  r.checked_at = core::time::system_timestamp_utc_millis();
  return r;
}

}  // namespace tesmar::cli::app::cloud
