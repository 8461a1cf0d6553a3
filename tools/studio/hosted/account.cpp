#include "studio/hosted/account.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"

namespace tesmar::studio::hosted {
namespace {

using Tone = StudioAccountTone;
using cloud::CloudAuthState;

struct Situation {
  std::string_view title, detail, badge, action;
  Tone tone;
};

constexpr Situation kSignedIn{"Signed in", "Studio can use account-backed cloud features for this user.", "Ready",
                              "Inspect account", Tone::Success};
constexpr Situation kNotConfigured{"Studio cloud configuration is missing",
                                   "Studio was opened without cloud auth configuration. Restart Studio from a "
                                   "configured app environment before signing in.",
                                   "Needs config", "Fix app config", Tone::Warning};

Situation situation_of(std::string_view key) {
  if (key == "denied" || key == "access_denied")
    return {"Sign-in was not approved", "Try again when you are ready.", "Needs attention", "Sign in again",
            Tone::Warning};
  if (key == "expired" || key == "expired_token")
    return {"Sign in again", "Your account needs a fresh sign-in.", "Needs attention", "Sign in again", Tone::Warning};
  if (key == "revoked" || key == "revoked_session")
    return {"Sign in again", "This account connection is no longer active.", "Needs attention", "Sign in again",
            Tone::Warning};
  if (key == "offline")
    return {"Can't reach Tesmar Cloud", "Check your connection, then refresh.", "Offline", "Refresh", Tone::Info};
  if (key == "auth_error")
    return {"Sign-in could not start", "Review the error below, then try again.", "Needs attention", "Try again",
            Tone::Warning};
  if (key == "signing_in" || key == "pending_browser_authorization")
    return {"Sign in with email", "Use the email-code sign-in flow for this Studio build.", "Email", "Open sign-in",
            Tone::Neutral};
  if (key == "account_not_ready")
    return {"Account setup is still finishing", "Refresh in a moment.", "Setting up", "Refresh soon", Tone::Info};
  if (key == "insufficient_scope")
    return {"This account needs access", "Sign in with an account that can use Tesmar Studio.", "Needs attention",
            "Use another account", Tone::Warning};
  if (key == "magic_auth_code_sent")
    return {"Check your email", "Enter the sign-in code sent to your email.", "Email", "Enter code", Tone::Info};
  return {"Sign in to your account",
          "Sign in to browse cloud projects, or choose a local app to work on this computer.", "Ready", "Sign in",
          Tone::Neutral};
}

StudioAccountStatusPresentation status_of(std::string key, const Situation& s) {
  return {std::move(key),       std::string(s.title),  std::string(s.detail),
          std::string(s.badge), std::string(s.action), s.tone};
}

// The first present candidate, else the fallback.
std::string first_present(std::initializer_list<const std::optional<std::string>*> candidates, std::string fallback) {
  for (const auto* c : candidates)
    if (*c) return **c;
  return fallback;
}

std::string underscores_to_blanks(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

}  // namespace

std::string shortened_session_digest(std::string_view digest) {
  const std::size_t chars = core::text::utf8_char_count(digest);
  if (chars <= 32) return std::string(digest);
  // Character offsets to byte offsets.
  std::size_t head_end = 0;
  for (std::size_t i = 0; i < 14; ++i) head_end += core::text::utf8_sequence_length(digest.substr(head_end));
  std::size_t tail_start = 0;
  for (std::size_t i = 0; i < chars - 15; ++i)
    tail_start += core::text::utf8_sequence_length(digest.substr(tail_start));
  return std::string(digest.substr(0, head_end)) + "..." + std::string(digest.substr(tail_start));
}

StudioAccountPresentation StudioAccountPresentation::from_input(StudioAccountInput in) {
  StudioAccountPresentation p;
  const cloud::CloudAuthStateReceipt* details =
      in.auth_state && in.auth_state->auth_state != CloudAuthState::PendingBrowserAuthorization ? &*in.auth_state
                                                                                                : nullptr;
  const HostedStudioConnection* connection = in.connection ? &*in.connection : nullptr;

  // 1. Signed in, and the situation key.
  std::string key;
  bool signed_in = false;
  if (in.auth_state) {
    if (in.code_sent && !in.auth_state->signed_in) {
      key = "magic_auth_code_sent";
    } else {
      signed_in = in.auth_state->signed_in;
      key = std::string(cloud::name_of(in.auth_state->auth_state));
    }
  } else if (connection != nullptr && in.phase == HostedStudioPhase::Ready) {
    key = "authenticated";
    signed_in = true;
  } else if (in.code_sent) {
    key = "magic_auth_code_sent";
  } else if (in.phase == HostedStudioPhase::CodeSent) {
    key = "signing_in";
  } else if (!in.error) {
    key = "unauthenticated";
  } else if (in.error_kind == HostedStudioErrorKind::Configuration) {
    key = "cloud_config_missing";
  } else {
    key = "auth_error";
  }
  const std::string display_key = key == "pending_browser_authorization" ? "unauthenticated" : key;

  // 2. The subject: the receipt's, or without one the connection's; no fall-through from a blank one.
  std::optional<std::string> subject;
  if (details != nullptr && details->subject_id)
    subject = details->subject_id;
  else if (connection != nullptr)
    subject = connection->subject_id;
  const std::string subject_text = subject && !core::text::is_blank(*subject) ? *subject : "Not signed in";

  // 3. Status.
  if (signed_in)
    p.status = status_of(key, kSignedIn);
  else if (!in.cloud_configured)
    p.status = status_of(key, kNotConfigured);
  else
    p.status = status_of(key, situation_of(key));

  // 4. Account rows.
  const auto from_details = [&](std::optional<std::string> cloud::CloudAuthStateReceipt::*member) {
    return details != nullptr ? details->*member : std::nullopt;
  };
  const auto from_connection = [&](std::string HostedStudioConnection::*member) {
    return connection != nullptr ? std::optional(connection->*member) : std::nullopt;
  };
  using Receipt = cloud::CloudAuthStateReceipt;
  using Connection = HostedStudioConnection;
  const auto organization_r = from_details(&Receipt::organization_id);
  const auto organization_c = from_connection(&Connection::organization_id);
  const auto expires_r = from_details(&Receipt::expires_at);
  const auto expires_c = from_connection(&Connection::expires_at);
  const auto digest_r = from_details(&Receipt::session_token_digest);
  const auto digest_c = from_connection(&Connection::session_token_digest);
  const auto readiness = from_details(&Receipt::account_readiness_status);
  const std::string digest = first_present({&digest_r, &digest_c}, "not loaded");
  p.rows = {
      {"Account subject", subject_text, false},
      {"Organization", first_present({&organization_r, &organization_c}, "none"), false},
      {"State", underscores_to_blanks(display_key), false},
      {"Readiness", first_present({&readiness}, "not loaded"), false},
      {"Provider", details != nullptr ? details->provider : (in.local_auth_fixture ? "local fixture" : "not loaded"),
       false},
      {"Expires", first_present({&expires_r, &expires_c}, "not loaded"), false},
      {"Session file", details != nullptr ? details->session_path : ".tesmar/cloud/session.json", true},
      {"Session digest", shortened_session_digest(digest), true},
  };
  if (details != nullptr && details->user_code && !core::text::is_blank(*details->user_code))
    p.rows.insert(p.rows.begin() + 4, StudioAccountRow{"Sign-in code", *details->user_code, true});

  // 5 and 6. Configuration and telemetry.
  p.configuration_rows = {
      {"Management", in.management_label, false},
      {"Session", signed_in ? "Configured" : "Not signed in", false},
      {"Secret material",
       details != nullptr && details->secret_material_persisted ? "Persisted securely"
                                                                : "Not displayed or persisted by Studio",
       false},
      {"OPENAI_API_KEY", "Not loaded", false},
  };
  p.telemetry_rows = {{"Product telemetry", in.product_telemetry_enabled ? "Enabled" : "Disabled", false}};

  // 7. Actions.
  const bool available = in.cloud_configured && !in.busy;
  using K = StudioAccountActionKind;
  if (signed_in) {
    p.actions = {{"Sign Out", !in.busy, false, true, K::SignOut}, {"Refresh", available, false, false, K::Refresh}};
  } else {
    p.actions = {{in.code_sent ? "Verify Code" : "Sign In", available, true, false, K::SignIn},
                 {"Refresh", available, false, false, K::Refresh},
                 {"Choose Local App", true, false, false, K::ChooseLocalApp}};
  }

  // 8. The e-mail code part.
  p.magic_auth.can_send_code = !core::text::is_blank(in.email) && in.cloud_configured && !in.busy && !signed_in;
  p.magic_auth.can_verify_code = p.magic_auth.can_send_code && !core::text::is_blank(in.code) && in.code_sent;
  p.magic_auth.email = std::move(in.email);
  p.magic_auth.code = std::move(in.code);
  p.magic_auth.recent_emails = std::move(in.recent_emails);
  p.magic_auth.code_sent = in.code_sent;

  if (details != nullptr) {
    p.scopes = details->scopes;
    p.missing_scopes = details->missing_scopes;
  }
  p.profile_title = "User Profile";
  p.profile_label = signed_in ? subject_text : "Sign In";
  p.profile_detail = signed_in ? "Open account profile. Signed in as " + subject_text + "." : "Open account profile.";
  p.error = std::move(in.error);
  p.signed_in = signed_in;
  p.local_auth_fixture = in.local_auth_fixture;
  p.busy = in.busy;
  return p;
}

}  // namespace tesmar::studio::hosted
