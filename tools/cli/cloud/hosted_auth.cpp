#include "cli/cloud/hosted_auth.hpp"

#include <algorithm>

#include "cli/app/artifact_files.hpp"
#include "cli/cloud/client.hpp"
#include "cli/cloud/magic_auth.hpp"
#include "core/digest/encoding.hpp"
#include "core/digest/sha256.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

std::string local_state_digest(std::string_view state) {
  core::digest::Sha256 sha;
  update_digest_string(sha, kHostedStateDigestLabel);
  update_digest_string(sha, state);
  return core::digest::digest_text(sha.finish());
}

json::Value start_body(const CloudHostedAuthStartCommand& c, std::string_view state, std::string_view challenge) {
  json::Object body{{"auth_intent", json::Value(auth_intent_text(c.auth_intent))},
                    {"client_name", json::Value("tesmar-studio")},
                    {"code_challenge", json::Value(challenge)},
                    {"code_challenge_method", json::Value("S256")},
                    {"flow", json::Value("hosted_authkit_pkce")},
                    {"redirect_uri", json::Value(c.redirect_uri)},
                    {"screen_hint", json::Value(c.auth_intent == CloudAuthIntent::SignUp ? "sign-up" : "sign-in")},
                    {"state", json::Value(state)}};
  if (c.force_account_selection) {
    body["force_account_selection"] = json::Value(true);
    body["prompt"] = json::Value("login");
  } else {
    if (!core::text::trim(c.subject).empty()) body["login_hint"] = json::Value(c.subject);
    if (!core::text::trim(c.organization).empty()) body["organization_hint"] = json::Value(c.organization);
  }
  if (c.invite_code && !core::text::trim(*c.invite_code).empty()) body["invite_code"] = json::Value(*c.invite_code);
  return json::Value(std::move(body));
}

}  // namespace

std::string pkce_code_challenge(std::string_view verifier) {
  const auto hash = core::digest::sha256(verifier);
  return core::digest::base64url_encode(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
}

std::expected<std::pair<CloudLoginReceipt, CloudHostedAuthPending>, AppCommandError>
execute_cloud_hosted_auth_start_command(const fs::path& start, const CloudHostedAuthStartCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  const CloudPaths paths = cloud_paths(*app_dir);
  const std::string base = without_trailing_slashes(command.management_url);
  if (!is_live_session(base)) {
    return std::unexpected(cloud_error("hosted AuthKit sign-in requires an HTTP(S) management URL"));
  }
  const std::string cell = live_runtime_cell_url(command.runtime_cell_url);
  auto state = random_base64url();
  if (!state) return std::unexpected(std::move(state.error()));
  auto verifier = random_base64url();
  if (!verifier) return std::unexpected(std::move(verifier.error()));

  auto answer = live_json_post(base + "/api/v0/auth/studio/hosted/start",
                               start_body(command, *state, pkce_code_challenge(*verifier)), {200, 202},
                               "live management hosted AuthKit start");
  if (!answer) return std::unexpected(std::move(answer.error()));

  const json::Value* url = nullptr;
  for (std::string_view key : {"authorization_url", "verification_uri_complete", "verification_uri"}) {
    if ((url = answer->find(key)) != nullptr) break;
  }
  if (url == nullptr || !url->is_string() || !is_live_session(url->as_string())) {
    return std::unexpected(cloud_error("live hosted AuthKit start response omitted authorization_url"));
  }
  const std::string authorization_url = url->as_string();

  CloudSession pending;
  const auto expires_in = json_u64(*answer, "expires_in");
  pending.expires_at = expires_in ? "workos-authkit-expires-in-" + std::to_string(*expires_in) + "s"
                                  : std::string("workos-authkit-expires-in-unknown");
  const std::string state_digest = json_optional_string(*answer, "state_digest").value_or(local_state_digest(*state));
  pending.provider = json_optional_string(*answer, "provider").value_or("workos-authkit");
  pending.auth_status = json_optional_string(*answer, "status").value_or("pending_browser_authorization");
  pending.scopes = json_text_array(*answer, "scopes").value_or(default_studio_session_scopes());
  pending.account_readiness_status = json_optional_string(*answer, "account_readiness_status").value_or("ready");
  pending.subject_id = command.subject;
  pending.organization_id = command.organization;
  pending.session_token_digest = state_digest;
  pending.management_plane_url = base;
  pending.runtime_cell_url = cell;
  pending.verification_uri = authorization_url;
  pending.verification_uri_complete = authorization_url;
  pending.auth_client = CloudAuthClient::Studio;
  pending.auth_intent = command.auth_intent;
  if (auto written = write_cloud_session(paths.session, pending); !written) return std::unexpected(written.error());

  CloudHostedAuthPending record{*state,
                                state_digest,
                                *verifier,
                                command.redirect_uri,
                                base,
                                cell,
                                command.subject,
                                CloudAuthClient::Studio,
                                command.auth_intent};
  return std::pair{cloud_login_receipt(*app_dir, pending), std::move(record)};
}

std::expected<CloudLoginReceipt, AppCommandError> execute_cloud_hosted_auth_callback_command(
    const fs::path& start, const CloudHostedAuthCallbackCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  if (command.state != command.pending.state) {
    return std::unexpected(cloud_error("hosted AuthKit callback state did not match the pending sign-in"));
  }
  const auto& p = command.pending;
  json::Object body{{"client_name", json::Value(auth_client_name(p.auth_client))},
                    {"code", json::Value(command.code)},
                    {"code_verifier", json::Value(p.code_verifier)},
                    {"flow", json::Value("hosted_authkit_pkce")},
                    {"redirect_uri", json::Value(p.redirect_uri)},
                    {"state", json::Value(command.state)}};
  auto answer = live_json_post(without_trailing_slashes(p.management_url) + "/api/v0/auth/studio/hosted/complete",
                               json::Value(std::move(body)), {200}, "live management hosted AuthKit complete");
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto session = cloud_session_from_authenticated_response(*answer, p.subject, p.management_url, p.runtime_cell_url,
                                                           p.auth_client, p.auth_intent);
  if (!session) return std::unexpected(std::move(session.error()));
  if (auto written = write_cloud_session(cloud_paths(*app_dir).session, *session); !written) {
    return std::unexpected(written.error());
  }
  return cloud_login_receipt(*app_dir, *session);
}

std::expected<CloudLoginReceipt, AppCommandError> execute_cloud_login_complete_command(const fs::path& start,
                                                                                       std::uint64_t timeout_seconds) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  auto session = load_session(cloud_paths(*app_dir).session);
  if (!session) return std::unexpected(std::move(session.error()));
  CloudLoginCommand command;
  command.subject = session->subject_id;
  command.organization = session->organization_id;
  command.management_url = session->management_plane_url;
  command.runtime_cell_url = session->runtime_cell_url;
  command.timeout_seconds = timeout_seconds;
  command.wait = true;
  command.auth_client = session->auth_client;
  command.auth_intent = session->auth_intent;
  return execute_cloud_login_command(*app_dir, command);
}

void HostedAuthPendingStore::drop_expired(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.added >= lifetime_; });
}

void HostedAuthPendingStore::put(CloudHostedAuthPending pending, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  entries_.erase(pending.state);
  while (entries_.size() >= capacity_) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.added < b.second.added; });
    entries_.erase(oldest);
  }
  std::string key = pending.state;
  entries_.emplace(std::move(key), Entry{std::move(pending), now});
}

std::optional<CloudHostedAuthPending> HostedAuthPendingStore::take(std::string_view state,
                                                                   std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  auto it = entries_.find(state);
  if (it == entries_.end()) return std::nullopt;
  CloudHostedAuthPending pending = std::move(it->second.pending);
  entries_.erase(it);
  return pending;
}

std::size_t HostedAuthPendingStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tesmar::cli::app::cloud
