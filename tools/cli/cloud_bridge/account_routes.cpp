// Sign-in, account state, hosted status, selection and sign-out.
#include <cstdlib>

#include "cli/cloud_bridge/cloud_bridge_routes.hpp"
#include "cli/http/response.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

constexpr std::string_view kUrlInvalid =
    "Studio account sign-in requires an HTTP(S) app-level management URL. Use local://tesmar-management only when "
    "the local auth fixture is explicitly enabled.";
constexpr std::string_view kFixtureDisabled =
    "Studio local auth fixture sign-in is disabled. Enable it explicitly with --allow-local-auth-fixture or "
    "TESMAR_STUDIO_LOCAL_AUTH_FIXTURE=1.";
constexpr std::string_view kLocalSubject = "local-studio-user";
constexpr std::string_view kLocalOrganization = "tesmar-local";

bool is_live_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return serve::non_empty_string(value);
}

// The resolved management plane, or the refusal already written.
std::optional<std::string> checked_management_plane(RequestContext& ctx, const std::optional<std::string>& requested,
                                                    HandlerResult& answered) {
  std::string url = resolve_studio_management_plane_url(requested, ctx.state.allow_local_auth_fixture);
  if (is_live_url(url)) return url;
  if (url == kLocalManagementPlaneUrl) {
    if (ctx.state.allow_local_auth_fixture) return url;
    answered = serve::write_error_response(ctx, 409, "cloud.auth.local_fixture_disabled", kFixtureDisabled);
    return std::nullopt;
  }
  answered = serve::write_error_response(ctx, 409, "cloud.management_url_invalid", kUrlInvalid);
  return std::nullopt;
}

Value receipt_member(const Value& receipt, std::string_view key) {
  const Value* v = receipt.is_object() ? receipt.find(key) : nullptr;
  return v ? *v : Value(nullptr);
}

HandlerResult write_receipt(RequestContext& ctx, const Receipt& result) {
  if (!result) return serve::write_error_answer(ctx, serve::app_error_to_http(result.error()));
  return serve::write_json_response(ctx, 200, *result);
}

std::string failure_page(std::string_view paragraph) {
  return "<!doctype html><title>Tesmar sign-in failed</title><body><h1>Sign-in failed</h1><p>" +
         std::string(paragraph) + "</p></body>";
}
constexpr std::string_view kCompletionPage =
    "<!doctype html><title>Tesmar sign-in complete</title><body><h1>Sign-in complete</h1><p>You can return to Tesmar "
    "Studio.</p></body>";

HandlerResult device_sign_in(RequestContext& ctx, const CloudCommands& c, const HttpStudioCloudLoginRequest& body,
                             std::string subject, std::string organization, std::string url) {
  LoginArgs args;
  args.subject_id = std::move(subject);
  args.organization_id = std::move(organization);
  args.management_plane_url = std::move(url);
  args.runtime_cell_url = body.runtime_cell_url;
  args.invite_code = body.invite_code;
  args.wait = body.wait_for_browser;
  args.timeout_seconds = body.timeout_seconds.value_or(120);
  args.studio_client = true;
  args.auth_intent = body.auth_intent;
  args.force_account_selection = body.force_account_selection;
  return write_receipt(ctx, c.login(ctx.state.app_dir, args));
}

}  // namespace

std::string resolve_studio_management_plane_url(const std::optional<std::string>& requested,
                                                bool local_fixture_allowed) {
  if (requested) {
    if (auto url = serve::non_empty_string(*requested)) return *url;
  }
  if (auto url = env_text("TESMAR_MANAGEMENT_URL")) return *url;
  if (auto url = env_text("TESMAR_LIVE_MANAGEMENT_URL")) return *url;
  if (local_fixture_allowed) return std::string(kLocalManagementPlaneUrl);
  return std::string(kPublicManagementPlaneUrl);
}

HandlerResult handle_studio_cloud_login(RequestContext& ctx, const CloudCommands& c, HttpStudioCloudLoginRequest body) {
  HandlerResult answered;
  auto url = checked_management_plane(ctx, body.management_plane_url, answered);
  if (!url) return answered;
  if (!is_live_url(*url)) {
    return device_sign_in(ctx, c, body, body.subject_id.value_or(std::string(kLocalSubject)),
                          body.organization_id.value_or(std::string(kLocalOrganization)), *url);
  }
  HostedAuthStartArgs args;
  args.subject_id = body.subject_id.value_or("");
  args.organization_id = body.organization_id.value_or("");
  args.auth_intent = body.auth_intent;
  args.management_plane_url = *url;
  args.runtime_cell_url = body.runtime_cell_url;
  args.invite_code = body.invite_code;
  args.redirect_url = "http://" + ctx.state.receipt.listen_addr + "/v1/cloud/login/callback";
  args.force_account_selection = body.force_account_selection;
  auto started = c.hosted_auth_start(ctx.state.app_dir, args);
  if (started) {
    ctx.state.cloud_auth_pending->insert(started->state, std::move(started->pending));
    return serve::write_json_response(ctx, 200, started->receipt);
  }
  const std::string lower = core::text::to_ascii_lowercase(app::message(started.error()));
  const bool unavailable = lower.contains("hosted authkit start returned http 404") ||
                           (lower.contains("not_found") && lower.contains("hosted authkit start"));
  if (!unavailable) return serve::write_error_answer(ctx, serve::app_error_to_http(started.error()));
  return device_sign_in(ctx, c, body, args.subject_id, args.organization_id, *url);
}

HandlerResult handle_studio_cloud_login_callback(RequestContext& ctx, const CloudCommands& c) {
  const auto& query = ctx.query();
  auto param = [&](std::string_view name) -> std::optional<std::string> {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
  };
  if (auto error = param("error")) return serve::write_html_response(ctx, 400, failure_page(http::html_escape(*error)));
  const auto code = param("code");
  if (!code || core::text::trim(*code).empty()) {
    return serve::write_html_response(ctx, 400, failure_page("The callback did not include an authorization code."));
  }
  const auto state = param("state");
  if (!state || core::text::trim(*state).empty()) {
    return serve::write_html_response(ctx, 400, failure_page("The callback did not include state."));
  }
  auto pending = ctx.state.cloud_auth_pending->take(*state);
  if (!pending) {
    return serve::write_html_response(
        ctx, 409, failure_page("This sign-in session is no longer pending. Return to Studio and start sign-in again."));
  }
  auto completed = c.hosted_auth_callback(ctx.state.app_dir, *code, *state, *pending);
  if (!completed) {
    // The page reaches a browser outside the server's JSON answers: redact it the same way.
    const std::string text = ctx.state.redaction.redact_text(app::message(completed.error()));
    return serve::write_html_response(ctx, 502, failure_page(http::html_escape(text)));
  }
  core::json::Object data;
  for (std::string_view key : {"provider", "subject_id", "organization_id"}) {
    data.emplace(std::string(key), receipt_member(*completed, key));
  }
  ctx.state.jobs->emit_event("cloud.session.authenticated", Value(std::move(data)));
  return serve::write_html_response(ctx, 200, kCompletionPage);
}

HandlerResult handle_studio_cloud_login_complete(RequestContext& ctx, const CloudCommands& c,
                                                 HttpStudioCloudLoginCompleteRequest body) {
  return write_receipt(ctx, c.login_complete(ctx.state.app_dir, body.timeout_seconds.value_or(120)));
}

HandlerResult handle_studio_cloud_magic_auth_start(RequestContext& ctx, const CloudCommands& c,
                                                   HttpStudioCloudMagicAuthStartRequest body) {
  HandlerResult answered;
  auto url = checked_management_plane(ctx, body.management_plane_url, answered);
  if (!url) return answered;
  return write_receipt(ctx, c.magic_auth_start(ctx.state.app_dir, body.email, *url, body.invite_code));
}

HandlerResult handle_studio_cloud_magic_auth_complete(RequestContext& ctx, const CloudCommands& c,
                                                      HttpStudioCloudMagicAuthCompleteRequest body) {
  HandlerResult answered;
  auto url = checked_management_plane(ctx, body.management_plane_url, answered);
  if (!url) return answered;
  return write_receipt(ctx, c.magic_auth_complete(ctx.state.app_dir, body.email, body.code, *url, body.runtime_cell_url,
                                                  body.invite_code));
}

HandlerResult handle_studio_cloud_auth(RequestContext& ctx, const CloudCommands& c) {
  return write_receipt(ctx, c.auth_state(ctx.state.app_dir));
}

HandlerResult handle_studio_cloud_status(RequestContext& ctx, const CloudCommands& c) {
  return write_receipt(ctx, c.status(ctx.state.app_dir));
}

HandlerResult handle_studio_cloud_select(RequestContext& ctx, const CloudCommands& c,
                                         HttpStudioCloudSelectRequest body) {
  SelectArgs args;
  args.project_id = std::move(body.project_id);
  args.project_name = std::move(body.project_name);
  args.app_id = std::move(body.app_id);
  args.app_name = std::move(body.app_name);
  args.environment_id = body.environment_id.value_or("prod");
  args.environment_name = std::move(body.environment_name);
  args.organization_name = std::move(body.organization_name);
  return write_receipt(ctx, c.select(ctx.state.app_dir, args));
}

HandlerResult handle_studio_cloud_sign_out(RequestContext& ctx, const CloudCommands& c) {
  auto result = c.sign_out(ctx.state.app_dir);
  if (!result) return serve::write_error_response(ctx, 500, "cloud.sign_out_failed", app::message(result.error()));
  core::json::Object data;
  data.emplace("session_path", receipt_member(*result, "session_path"));
  data.emplace("remote_logout_status", receipt_member(*result, "remote_logout_status"));
  ctx.state.jobs->emit_event("cloud.session.signed_out", Value(std::move(data)));
  return serve::write_json_response(ctx, 200, *result);
}

}  // namespace tesmar::cli::cloud_bridge
