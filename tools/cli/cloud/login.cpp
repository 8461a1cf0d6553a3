#include "cli/cloud/login.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/app/artifact_files.hpp"
#include "cli/cloud/client.hpp"
#include "core/digest/sha256.hpp"
#include "core/host/file.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using Clock = std::chrono::steady_clock;

bool blank(std::string_view text) { return core::text::trim(text).empty(); }

std::string_view screen_hint(CloudAuthIntent intent) {
  return intent == CloudAuthIntent::SignUp ? "sign-up" : "sign-in";
}

json::Value device_request_body(const CloudLoginCommand& c) {
  json::Object body{{"auth_intent", json::Value(auth_intent_text(c.auth_intent))},
                    {"client_name", json::Value(auth_client_name(c.auth_client))},
                    {"flow", json::Value("device_authorization")},
                    {"screen_hint", json::Value(screen_hint(c.auth_intent))}};
  if (c.force_account_selection) {
    body["force_account_selection"] = json::Value(true);
    body["prompt"] = json::Value("login");
  } else {
    if (!blank(c.organization)) body["organization_hint"] = json::Value(c.organization);
    if (!blank(c.subject)) body["subject_hint"] = json::Value(c.subject);
  }
  if (c.invite_code && !blank(*c.invite_code)) body["invite_code"] = json::Value(*c.invite_code);
  return json::Value(std::move(body));
}

// The answer as JSON, or null when it is not JSON.
json::Value json_or_null(std::string_view text) {
  auto parsed = json::parse(text, {.duplicates = json::DuplicateKeys::LaterWins});
  return parsed ? std::move(*parsed) : json::Value{};
}

std::string text_member_or(const json::Value& v, std::string_view key, std::string_view fallback) {
  return json_optional_string(v, key).value_or(std::string(fallback));
}

std::string default_next_action(std::string_view status) {
  if (status == "access_denied") return "authorization was denied in WorkOS; run `tesmar cloud login` to start again";
  if (status == "expired_token") return "the WorkOS device code expired; run `tesmar cloud login` to start again";
  if (status == "revoked" || status == "revoked_session") {
    return "the WorkOS session was revoked; run `tesmar cloud login` to start again";
  }
  return "run `tesmar cloud login` to start a new device authorization";
}

std::expected<void, AppCommandError> wait_for_hosted_browser(const fs::path& path, CloudSession& session,
                                                             std::chrono::seconds timeout, Clock::time_point start) {
  for (;;) {
    if (auto text = core::host::read_text_file(path)) {
      if (auto stored = CloudSession::from_json(*text); stored && stored->provider == "workos-authkit") {
        const std::string status = stored->auth_status.value_or("unknown");
        if (status == "authenticated") {
          session = std::move(*stored);
          return {};
        }
        if (status == "denied" || status == "revoked" || status == "access_denied" || status == "expired_token") {
          return std::unexpected(
              cloud_error("hosted AuthKit browser authorization returned " + status + "; start sign-in again"));
        }
      }
    }
    if (Clock::now() - start + std::chrono::seconds(1) > timeout) {
      return std::unexpected(cloud_error(
          "timed out waiting for hosted AuthKit browser authorization; finish the sign-in page or start sign-in "
          "again"));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Fills the session from an "authenticated" poll answer.
std::expected<void, AppCommandError> take_poll_sign_in(const json::Value& answer, CloudSession& session) {
  auto digest = json_required_string(answer, "session_token_digest");
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto status = json_required_string(answer, "status");
  if (!status) return std::unexpected(std::move(status.error()));
  session.session_token_digest = std::move(*digest);
  session.auth_status = std::move(*status);
  if (auto subject = json_optional_string(answer, "subject_id")) session.subject_id = std::move(*subject);
  if (auto org = json_optional_string(answer, "organization_id")) session.organization_id = std::move(*org);
  const auto expires_in = json_u64(answer, "expires_in");
  if (expires_in && *expires_in > 0) {
    session.expires_at = "workos-session-expires-in-" + std::to_string(*expires_in) + "s";
    session.session_expires_at = session_end_after(*expires_in);
  } else {
    session.expires_at = "workos-session";
    session.session_expires_at.reset();
  }
  session.scopes = json_text_array(answer, "scopes").value_or(default_studio_session_scopes());
  session.account_readiness_status = text_member_or(answer, "account_readiness_status", "ready");
  session.user_code.reset();
  session.verification_uri.reset();
  session.verification_uri_complete.reset();
  return {};
}

std::expected<void, AppCommandError> poll_device_authorization(const fs::path& path, CloudSession& session,
                                                               std::uint64_t interval, std::chrono::seconds timeout,
                                                               Clock::time_point start) {
  const std::string url = without_trailing_slashes(session.management_plane_url) + "/api/v0/auth/cli/device/poll";
  for (;;) {
    json::Object body{{"client_name", json::Value(auth_client_name(session.auth_client))},
                      {"device_code_digest", json::Value(session.session_token_digest)}};
    auto answer = cloud_http_exchange(
        CloudHttpRequest{"POST", url, json::write_compact(json::Value(std::move(body))), std::nullopt, {}});
    if (!answer) return std::unexpected(cloud_error("live device authorization poll failed: " + answer.error()));
    const std::string code = std::to_string(answer->status);
    // The poll answer quotes back the device handle at most; never repeat it in a message.
    const std::vector<std::string> secrets{session.session_token_digest};
    json::Value poll;
    if (answer->status == 200 || answer->status == 202) {
      if (!core::text::is_valid_utf8(answer->body)) {
        return std::unexpected(
            cloud_error("failed to read live login poll response: stream did not contain valid UTF-8"));
      }
      auto parsed = json::parse(answer->body, {.duplicates = json::DuplicateKeys::LaterWins});
      if (!parsed) {
        return std::unexpected(
            cloud_error("failed to decode live login poll response: " + json::message(parsed.error())));
      }
      poll = std::move(*parsed);
    } else if (answer->status < 400) {
      return std::unexpected(cloud_error("live device authorization poll returned HTTP " + code));
    } else {
      json::Value refused = json_or_null(answer->body);
      const auto status = json_optional_string(refused, "status");
      const bool terminal = (answer->status == 400 || answer->status == 403 || answer->status == 410) && status &&
                            *status != "authorization_pending" && *status != "slow_down";
      if (!terminal) {
        std::string detail = json_optional_string(refused, "failure_id")
                                 .value_or(json_optional_string(refused, "error").value_or("unknown_error"));
        return std::unexpected(
            cloud_error("live device authorization poll returned HTTP " + code + ": " + quoted_body(detail, secrets)));
      }
      poll = std::move(refused);
    }

    const std::string status = text_member_or(poll, "status", "unknown");
    if (status == "authenticated") {
      if (auto taken = take_poll_sign_in(poll, session); !taken) return taken;
      return write_cloud_session(path, session);
    }
    if (status == "authorization_pending" || status == "slow_down") {
      if (auto next = json_u64(poll, "interval")) {
        interval = std::max<std::uint64_t>(1, *next);
      } else if (status == "slow_down") {
        // A slow_down without an interval still asks for slower polling (RFC 8628: plus 5 s).
        interval += 5;
      }
      if (Clock::now() - start + std::chrono::seconds(interval) > timeout) {
        return std::unexpected(
            cloud_error("timed out waiting for WorkOS browser authorization; complete the browser step and run "
                        "`tesmar cloud login --wait` again"));
      }
      std::this_thread::sleep_for(std::chrono::seconds(interval));
      continue;
    }
    const std::string failure = text_member_or(poll, "failure_id", status);
    const std::string next = text_member_or(poll, "next_action", default_next_action(status));
    return std::unexpected(cloud_error("live device authorization returned " + quoted_body(failure, secrets) + "; " +
                                       quoted_body(next, secrets)));
  }
}

std::expected<CloudLoginReceipt, AppCommandError> live_login(const fs::path& app_dir, const CloudLoginCommand& c) {
  const CloudPaths paths = cloud_paths(app_dir);
  const std::string base = without_trailing_slashes(*c.management_url);
  const std::string cell = live_runtime_cell_url(c.runtime_cell_url);

  std::optional<CloudSession> stored;
  if (auto read = read_workspace_or_studio_account_session(paths.session); read && *read) {
    stored = std::move((*read)->session);
  }
  // An expired session is not reused: its credential would only be refused.
  if (stored && stored->auth_status == "authenticated" && stored->management_plane_url == base &&
      !session_expired_now(*stored)) {
    if (stored->runtime_cell_url != cell) stored->runtime_cell_url = cell;
    if (auto written = write_cloud_session(paths.session, *stored); !written) return std::unexpected(written.error());
    return cloud_login_receipt(app_dir, *stored);
  }
  if (stored && stored->auth_status == "pending_browser_authorization" && c.wait &&
      stored->management_plane_url == base) {
    if (auto done = complete_live_cloud_login(paths.session, *stored, 5, c.timeout_seconds); !done) {
      return std::unexpected(done.error());
    }
    return cloud_login_receipt(app_dir, *stored);
  }

  auto answer = cloud_http_exchange(CloudHttpRequest{
      "POST", base + "/api/v0/auth/cli/device", json::write_compact(device_request_body(c)), std::nullopt, {}});
  if (!answer) return std::unexpected(cloud_error("live management login failed: " + answer.error()));
  if (answer->status >= 400) {
    return std::unexpected(cloud_error("live management login failed: HTTP " + std::to_string(answer->status) + ": " +
                                       quoted_body(answer->body)));
  }
  if (answer->status != 202) {
    return std::unexpected(cloud_error("live management login returned HTTP " + std::to_string(answer->status)));
  }
  if (!core::text::is_valid_utf8(answer->body)) {
    return std::unexpected(cloud_error("failed to read live login response: stream did not contain valid UTF-8"));
  }
  auto parsed = json::parse(answer->body, {.duplicates = json::DuplicateKeys::LaterWins});
  if (!parsed)
    return std::unexpected(cloud_error("failed to decode live login response: " + json::message(parsed.error())));
  auto device_code = json_required_string(*parsed, "device_code_digest");
  if (!device_code) return std::unexpected(device_code.error());
  auto user_code = json_required_string(*parsed, "user_code");
  if (!user_code) return std::unexpected(user_code.error());
  auto verification_uri = json_required_string(*parsed, "verification_uri");
  if (!verification_uri) return std::unexpected(verification_uri.error());

  CloudSession pending;
  pending.provider = "workos-device";
  pending.subject_id = c.subject;
  pending.organization_id = c.organization;
  pending.session_token_digest = std::move(*device_code);
  pending.management_plane_url = base;
  pending.runtime_cell_url = cell;
  const auto expires_in = json_u64(*parsed, "expires_in");
  pending.expires_at = expires_in ? "workos-device-expires-in-" + std::to_string(*expires_in) + "s"
                                  : std::string("workos-device-expires-in-unknown");
  pending.scopes = json_text_array(*parsed, "scopes").value_or(default_studio_session_scopes());
  pending.account_readiness_status = text_member_or(*parsed, "account_readiness_status", "ready");
  pending.auth_status = "pending_browser_authorization";
  pending.user_code = std::move(*user_code);
  pending.verification_uri = std::move(*verification_uri);
  pending.verification_uri_complete = json_optional_string(*parsed, "verification_uri_complete");
  pending.auth_client = c.auth_client;
  pending.auth_intent = c.auth_intent;
  if (auto written = write_cloud_session(paths.session, pending); !written) return std::unexpected(written.error());
  if (!c.wait) return cloud_login_receipt(app_dir, pending);

  const std::uint64_t interval = json_u64(*parsed, "interval").value_or(5);
  if (auto done = complete_live_cloud_login(paths.session, pending, interval, c.timeout_seconds); !done) {
    return std::unexpected(done.error());
  }
  return cloud_login_receipt(app_dir, pending);
}

std::expected<CloudLoginReceipt, AppCommandError> local_login(const fs::path& app_dir, const CloudLoginCommand& c) {
  const CloudPaths paths = cloud_paths(app_dir);
  const std::string now = core::time::system_timestamp_utc_millis();
  CloudSession session;
  session.provider = "local-test";
  session.subject_id = c.subject;
  session.organization_id = c.organization;
  session.session_token_digest = local_session_token_digest(c.subject, c.organization, now);
  session.management_plane_url = c.management_url.value_or("local://tesmar-management");
  session.runtime_cell_url = c.runtime_cell_url.value_or("local://tesmar-cell");
  session.expires_at = "local-session";
  session.auth_client = c.auth_client;
  session.auth_intent = c.auth_intent;
  if (auto written = write_cloud_session(paths.session, session); !written) return std::unexpected(written.error());
  return cloud_login_receipt(app_dir, session);
}

void optional_member(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) w.member(key, *value);
}

}  // namespace

std::string local_session_token_digest(std::string_view subject, std::string_view organization, std::string_view now) {
  core::digest::Sha256 sha;
  update_digest_string(sha, kLocalSessionDigestLabel);
  update_digest_string(sha, subject);
  update_digest_string(sha, organization);
  update_digest_string(sha, now);
  return core::digest::digest_text(sha.finish());
}

std::string session_end_after(std::uint64_t seconds) {
  const std::int64_t capped = static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, 100ull * 365 * 86400));
  return core::time::format_time_millis_utc(core::time::system_unix_millis() + capped * 1000);
}

void CloudLoginReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("subject_id", subject_id);
  w.member("organization_id", organization_id);
  w.member("session_token_digest", session_token_digest);
  w.member("management_plane_url", management_plane_url);
  w.member("runtime_cell_url", runtime_cell_url);
  w.member("expires_at", expires_at);
  optional_member(w, "auth_status", auth_status);
  optional_member(w, "user_code", user_code);
  optional_member(w, "verification_uri", verification_uri);
  optional_member(w, "verification_uri_complete", verification_uri_complete);
  w.key("scopes");
  w.begin_array();
  for (const auto& s : scopes) w.string(s);
  w.end_array();
  w.member("account_readiness_status", account_readiness_status);
  w.member("auth_client", auth_client_text(auth_client));
  w.member("auth_intent", auth_intent_text(auth_intent));
  w.member("session_path", session_path);
  w.end_object();
}

json::Value CloudLoginReceipt::to_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

CloudLoginReceipt cloud_login_receipt(const fs::path& app_dir, const CloudSession& s) {
  CloudLoginReceipt r;
  r.version = s.version;
  r.provider = s.provider;
  r.subject_id = s.subject_id;
  r.organization_id = s.organization_id;
  r.session_token_digest = session_token_fingerprint(s.session_token_digest);
  r.management_plane_url = s.management_plane_url;
  r.runtime_cell_url = s.runtime_cell_url;
  r.expires_at = s.expires_at;
  r.auth_status = s.auth_status;
  r.user_code = s.user_code;
  r.verification_uri = s.verification_uri;
  r.verification_uri_complete = s.verification_uri_complete;
  r.scopes = s.scopes;
  r.account_readiness_status = s.account_readiness_status;
  r.auth_client = s.auth_client;
  r.auth_intent = s.auth_intent;
  r.session_path = render_relative_path(app_dir, cloud_paths(app_dir).session);
  return r;
}

std::expected<void, AppCommandError> complete_live_cloud_login(const fs::path& path, CloudSession& session,
                                                               std::uint64_t interval_seconds,
                                                               std::uint64_t timeout_seconds) {
  const auto start = Clock::now();
  const std::chrono::seconds timeout(std::max<std::uint64_t>(1, std::min<std::uint64_t>(timeout_seconds, 86400)));
  const std::uint64_t interval = std::clamp<std::uint64_t>(interval_seconds, 1, 3600);
  if (session.provider == "workos-authkit") return wait_for_hosted_browser(path, session, timeout, start);
  return poll_device_authorization(path, session, interval, timeout, start);
}

std::expected<CloudLoginReceipt, AppCommandError> execute_cloud_login_command(const fs::path& start,
                                                                              const CloudLoginCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  if (command.management_url && is_live_session(*command.management_url)) return live_login(*app_dir, command);
  return local_login(*app_dir, command);
}

}  // namespace tesmar::cli::app::cloud
