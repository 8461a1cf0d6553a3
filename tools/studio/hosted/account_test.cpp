#include "studio/hosted/account.hpp"

#include <gtest/gtest.h>

#include "studio/hosted/auth_modal.hpp"

namespace tesmar::studio::hosted {
namespace {

using cloud::CloudAuthState;

cloud::CloudAuthStateReceipt receipt(CloudAuthState state, bool signed_in) {
  cloud::CloudAuthStateReceipt r;
  r.version = "v";
  r.provider = "workos";
  r.auth_state = state;
  r.signed_in = signed_in;
  r.session_path = "/home/u/.tesmar/cloud/session.json";
  return r;
}

HostedStudioConnection connection() {
  return {"https://m", "https://c", "user_conn", "org_conn", "sha256:" + std::string(64, 'a'), "2026-05-01T00:00:00Z",
          {}};
}

StudioAccountInput configured() {
  StudioAccountInput in;
  in.management_label = "Management: production WorkOS";
  in.cloud_configured = true;
  return in;
}

std::string row(const StudioAccountPresentation& p, std::string_view label) {
  for (const auto& r : p.rows)
    if (r.label == label) return r.value;
  return "<none>";
}

TEST(AccountPresentation, PendingBrowserAuthorizationAsksForTheEmailFlow) {
  auto in = configured();
  in.auth_state = receipt(CloudAuthState::PendingBrowserAuthorization, false);
  in.auth_state->subject_id = "hidden";
  const auto p = StudioAccountPresentation::from_input(in);
  EXPECT_EQ(p.status.state, "pending_browser_authorization");
  EXPECT_EQ(p.status.title, "Sign in with email");
  EXPECT_EQ(p.status.badge, "Email");
  EXPECT_EQ(p.status.action_label, "Open sign-in");
  EXPECT_EQ(row(p, "State"), "unauthenticated");
  EXPECT_EQ(row(p, "Provider"), "not loaded");
  EXPECT_EQ(row(p, "Session file"), ".tesmar/cloud/session.json");
  EXPECT_EQ(row(p, "Account subject"), "Not signed in");
  EXPECT_FALSE(p.signed_in);
  in.local_auth_fixture = true;
  EXPECT_EQ(row(StudioAccountPresentation::from_input(in), "Provider"), "local fixture");
}

TEST(AccountPresentation, CodeSentAndSignedIn) {
  auto in = configured();
  in.auth_state = receipt(CloudAuthState::Unauthenticated, false);
  in.code_sent = true;
  EXPECT_EQ(StudioAccountPresentation::from_input(in).status.title, "Check your email");
  EXPECT_EQ(row(StudioAccountPresentation::from_input(in), "State"), "magic auth code sent");
  in.auth_state = receipt(CloudAuthState::Authenticated, true);
  in.auth_state->subject_id = "user_1";
  const auto p = StudioAccountPresentation::from_input(in);
  EXPECT_EQ(p.status.title, "Signed in");
  EXPECT_EQ(p.status.tone, StudioAccountTone::Success);
  EXPECT_EQ(p.profile_label, "user_1");
  EXPECT_EQ(p.profile_detail, "Open account profile. Signed in as user_1.");
  ASSERT_EQ(p.actions.size(), 2u);
  EXPECT_EQ(p.actions[0].label, "Sign Out");
  EXPECT_TRUE(p.actions[0].destructive);
  EXPECT_EQ(p.configuration_rows[1].value, "Configured");
}

TEST(AccountPresentation, WithoutReceipt) {
  auto in = configured();
  in.phase = HostedStudioPhase::CodeSent;
  EXPECT_EQ(StudioAccountPresentation::from_input(in).status.title, "Sign in with email");

  in.phase = HostedStudioPhase::Idle;
  in.error = "bad config";
  in.error_kind = HostedStudioErrorKind::Configuration;
  auto p = StudioAccountPresentation::from_input(in);
  EXPECT_EQ(p.status.state, "cloud_config_missing");
  EXPECT_EQ(p.status.title, "Sign in to your account");
  EXPECT_EQ(p.status.detail, "Sign in to browse cloud projects, or choose a local app to work on this computer.");
  EXPECT_EQ(row(p, "State"), "cloud config missing");
  in.cloud_configured = false;
  EXPECT_EQ(StudioAccountPresentation::from_input(in).status.title, "Studio cloud configuration is missing");
  in.cloud_configured = true;
  in.error_kind = HostedStudioErrorKind::CloudAction;
  EXPECT_EQ(StudioAccountPresentation::from_input(in).status.title, "Sign-in could not start");

  auto linked = configured();
  linked.connection = connection();
  linked.phase = HostedStudioPhase::Ready;
  p = StudioAccountPresentation::from_input(linked);
  EXPECT_TRUE(p.signed_in);
  EXPECT_EQ(row(p, "Account subject"), "user_conn");
  EXPECT_EQ(row(p, "Organization"), "org_conn");
  EXPECT_EQ(row(p, "Expires"), "2026-05-01T00:00:00Z");
  EXPECT_EQ(row(p, "Readiness"), "not loaded");
  EXPECT_EQ(row(p, "Session digest"), "sha256:aaaaaaa...aaaaaaaaaaaaaaa");
  EXPECT_EQ(p.rows.size(), 8u);
}

TEST(AccountPresentation, RowsButtonsAndCodePart) {
  auto in = configured();
  in.auth_state = receipt(CloudAuthState::Expired, false);
  in.auth_state->subject_id = "   ";
  in.auth_state->user_code = " ";
  in.connection = connection();
  auto p = StudioAccountPresentation::from_input(in);
  EXPECT_EQ(row(p, "Account subject"), "Not signed in");  // no fall-through to the connection
  EXPECT_EQ(row(p, "Organization"), "org_conn");
  EXPECT_EQ(p.rows.size(), 8u);
  EXPECT_EQ(p.status.title, "Sign in again");

  in.auth_state->user_code = "ABCD-1234";
  in.auth_state->session_token_digest = std::string(32, 'd');
  in.auth_state->secret_material_persisted = true;
  p = StudioAccountPresentation::from_input(in);
  ASSERT_EQ(p.rows.size(), 9u);
  EXPECT_EQ(p.rows[4].label, "Sign-in code");
  EXPECT_TRUE(p.rows[4].monospace);
  EXPECT_EQ(row(p, "Session digest"), std::string(32, 'd'));
  EXPECT_EQ(p.configuration_rows[2].value, "Persisted securely");
  EXPECT_EQ(p.configuration_rows[3].label, "OPENAI_API_KEY");

  in.email = " ada@example.com ";
  in.code = "123";
  in.busy = true;
  p = StudioAccountPresentation::from_input(in);
  EXPECT_FALSE(p.actions[0].enabled);
  EXPECT_EQ(p.actions[2].label, "Choose Local App");
  EXPECT_TRUE(p.actions[2].enabled);
  EXPECT_FALSE(p.magic_auth.can_send_code);
  in.busy = false;
  in.code_sent = true;
  p = StudioAccountPresentation::from_input(in);
  EXPECT_EQ(p.actions[0].label, "Verify Code");
  EXPECT_TRUE(p.magic_auth.can_send_code);
  EXPECT_TRUE(p.magic_auth.can_verify_code);
  EXPECT_EQ(p.magic_auth.email, " ada@example.com ");
  EXPECT_EQ(p.telemetry_rows[0].value, "Disabled");
}

TEST(AccountPresentation, ShortenedDigest) {
  const std::string digest = "sha256:" + std::string(64, 'f');
  EXPECT_EQ(shortened_session_digest(digest), "sha256:fffffff...fffffffffffffff");
  EXPECT_EQ(shortened_session_digest(std::string(32, 'x')), std::string(32, 'x'));
  EXPECT_EQ(shortened_session_digest(std::string(30, 'x') + "\u00e9\u00e9\u00e9"),
            std::string(14, 'x') + "..." + std::string(12, 'x') + "\u00e9\u00e9\u00e9");
}

TEST(AuthModal, Steps) {
  auto in = configured();
  in.email = "a@x.org";
  in.code = "42";
  in.recent_emails = {"a@x.org"};
  auto account = StudioAccountPresentation::from_input(in);
  auto email = StudioAuthModalPresentation::from_input({account, StudioAuthModalMode::SignIn, true, false});
  EXPECT_EQ(email.step, StudioAuthModalStep::Email);
  EXPECT_EQ(email.primary_label, "Sign In");
  EXPECT_TRUE(email.primary_enabled);
  EXPECT_FALSE(email.resend_enabled);
  EXPECT_TRUE(email.email_focused);
  EXPECT_EQ(email.secondary_label, "Cancel");

  in.code_sent = true;
  account = StudioAccountPresentation::from_input(in);
  auto code = StudioAuthModalPresentation::from_input({account, StudioAuthModalMode::SignIn, false, true});
  EXPECT_EQ(code.step, StudioAuthModalStep::Code);
  EXPECT_EQ(code.primary_label, "Verify Code");
  EXPECT_EQ(code.description, "Enter the code sent to your email.");
  EXPECT_TRUE(code.resend_enabled);
  EXPECT_TRUE(code.code_sent);

  auto sign_out = StudioAuthModalPresentation::from_input({account, StudioAuthModalMode::SignOut, true, true});
  EXPECT_EQ(sign_out.step, StudioAuthModalStep::SignOut);
  EXPECT_TRUE(sign_out.code.empty());
  EXPECT_TRUE(sign_out.recent_emails.empty());
  EXPECT_FALSE(sign_out.primary_enabled);  // nobody signed in
  EXPECT_FALSE(sign_out.email_focused);
  EXPECT_EQ(sign_out.email, "a@x.org");
  EXPECT_EQ(sign_out.description, "Sign out of this Tesmar Studio account on this computer.");
}

TEST(AuthStateFromLogin, MapsTheStatusWord) {
  cloud::CloudLoginReceipt login;
  login.subject_id = "user_1";
  login.account_readiness_status = "ready";
  login.scopes = {"s"};
  struct Case {
    std::optional<std::string> status;
    CloudAuthState state;
    bool signed_in;
  };
  const Case cases[] = {
      {std::nullopt, CloudAuthState::Authenticated, true},
      {"unauthenticated", CloudAuthState::Unauthenticated, false},
      {"authorization_pending", CloudAuthState::PendingBrowserAuthorization, false},
      {"expired_token", CloudAuthState::Expired, false},
      {"revoked_session", CloudAuthState::Revoked, false},
      {"access_denied", CloudAuthState::Denied, false},
      {"account_not_ready", CloudAuthState::AccountNotReady, false},
      {"insufficient_scope", CloudAuthState::InsufficientScope, false},
      {"offline", CloudAuthState::Authenticated, true},
      {"Expired", CloudAuthState::Authenticated, true},
  };
  for (const auto& c : cases) {
    login.auth_status = c.status;
    const auto r = cloud_auth_state_from_login(login);
    EXPECT_EQ(r.auth_state, c.state) << c.status.value_or("<none>");
    EXPECT_EQ(r.signed_in, c.signed_in) << c.status.value_or("<none>");
    EXPECT_EQ(r.subject_id, "user_1");
    EXPECT_EQ(r.account_readiness_status, "ready");
    EXPECT_TRUE(r.missing_scopes.empty());
    EXPECT_FALSE(r.secret_material_persisted);
  }
}

}  // namespace
}  // namespace tesmar::studio::hosted
