#include "cli/cloud/magic_auth.hpp"

#include "cli/cloud/client.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

std::string management_base(const std::optional<std::string>& url) {
  return without_trailing_slashes(url.value_or("local://tesmar-management"));
}

json::Object magic_body(std::string_view email, const std::optional<std::string>& invite_code) {
  json::Object body{{"client_name", json::Value("tesmar-studio")},
                    {"email", json::Value(email)},
                    {"flow", json::Value("magic_auth")}};
  if (invite_code && !core::text::trim(*invite_code).empty()) body["invite_code"] = json::Value(*invite_code);
  return body;
}

}  // namespace

void CloudMagicAuthStartReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("status", status);
  w.member("email", email);
  w.member("management_plane_url", management_plane_url);
  if (expires_at) w.member("expires_at", *expires_at);
  if (expires_in) {
    w.key("expires_in");
    w.unsigned_integer(*expires_in);
  }
  w.member("auth_client", auth_client_text(auth_client));
  w.end_object();
}

json::Value CloudMagicAuthStartReceipt::to_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<CloudSession, AppCommandError> cloud_session_from_authenticated_response(
    const json::Value& answer, std::string_view fallback_subject, std::string_view management_url,
    std::string_view runtime_cell_url, CloudAuthClient client, CloudAuthIntent intent) {
  CloudSession s;
  const auto subject = json_optional_string(answer, "subject_id");
  s.subject_id = subject && !core::text::trim(*subject).empty() ? *subject : std::string(fallback_subject);
  s.organization_id = json_optional_string(answer, "organization_id").value_or("");
  const auto expires_in = json_u64(answer, "expires_in");
  if (expires_in && *expires_in > 0) {
    s.expires_at = "workos-session-expires-in-" + std::to_string(*expires_in) + "s";
    s.session_expires_at = session_end_after(*expires_in);
  } else {
    s.expires_at = "workos-session";
  }
  s.provider = json_optional_string(answer, "provider").value_or("workos-magic-auth");
  auto digest = json_required_string(answer, "session_token_digest");
  if (!digest) return std::unexpected(std::move(digest.error()));
  s.session_token_digest = std::move(*digest);
  s.auth_status = json_optional_string(answer, "status").value_or("authenticated");
  s.scopes = json_text_array(answer, "scopes").value_or(default_studio_session_scopes());
  s.account_readiness_status = json_optional_string(answer, "account_readiness_status").value_or("ready");
  s.management_plane_url = std::string(management_url);
  s.runtime_cell_url = std::string(runtime_cell_url);
  s.auth_client = client;
  s.auth_intent = intent;
  return s;
}

std::expected<CloudMagicAuthStartReceipt, AppCommandError> execute_cloud_magic_auth_start_command(
    const fs::path& start, const CloudMagicAuthStartCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  const std::string email(core::text::trim(command.email));
  if (email.empty()) return std::unexpected(cloud_error("email is required"));
  CloudMagicAuthStartReceipt receipt;
  receipt.management_plane_url = management_base(command.management_url);
  if (!is_live_session(receipt.management_plane_url)) {
    receipt.provider = "local-test";
    receipt.status = "code_sent";
    receipt.email = email;
    receipt.expires_in = 600;
    return receipt;
  }
  auto answer = live_json_post(receipt.management_plane_url + "/api/v0/auth/studio/magic/start",
                               json::Value(magic_body(email, command.invite_code)), {200, 202},
                               "live management Magic Auth start");
  if (!answer) return std::unexpected(std::move(answer.error()));
  receipt.provider = json_optional_string(*answer, "provider").value_or("workos-magic-auth");
  receipt.status = json_optional_string(*answer, "status").value_or("code_sent");
  receipt.email = json_optional_string(*answer, "email").value_or(email);
  receipt.expires_at = json_optional_string(*answer, "expires_at");
  receipt.expires_in = json_u64(*answer, "expires_in");
  return receipt;
}

std::expected<CloudLoginReceipt, AppCommandError> execute_cloud_magic_auth_complete_command(
    const fs::path& start, const CloudMagicAuthCompleteCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  const std::string email(core::text::trim(command.email));
  if (email.empty()) return std::unexpected(cloud_error("email is required"));
  const std::string code(core::text::trim(command.code));
  if (code.empty()) return std::unexpected(cloud_error("code is required"));
  const std::string base = management_base(command.management_url);
  const bool live = is_live_session(base);
  const std::string cell =
      live ? live_runtime_cell_url(command.runtime_cell_url) : command.runtime_cell_url.value_or("local://tesmar-cell");
  const CloudPaths paths = cloud_paths(*app_dir);

  CloudSession session;
  if (live) {
    json::Object body = magic_body(email, command.invite_code);
    body["code"] = json::Value(code);
    auto answer = live_json_post(base + "/api/v0/auth/studio/magic/complete", json::Value(std::move(body)), {200},
                                 "live management Magic Auth complete");
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto made = cloud_session_from_authenticated_response(*answer, email, base, cell, CloudAuthClient::Studio,
                                                          CloudAuthIntent::SignIn);
    if (!made) return std::unexpected(std::move(made.error()));
    session = std::move(*made);
  } else {
    const std::string now = core::time::system_timestamp_utc_millis();
    session.provider = "local-test";
    session.subject_id = email;
    session.organization_id = "tesmar-local";
    session.session_token_digest = local_session_token_digest(email, "tesmar-local", now);
    session.management_plane_url = base;
    session.runtime_cell_url = cell;
    session.expires_at = "local-session";
    session.auth_status = "authenticated";
    session.auth_client = CloudAuthClient::Studio;
    session.auth_intent = CloudAuthIntent::SignIn;
  }
  if (auto written = write_cloud_session(paths.session, session); !written) return std::unexpected(written.error());
  return cloud_login_receipt(*app_dir, session);
}

}  // namespace tesmar::cli::app::cloud
