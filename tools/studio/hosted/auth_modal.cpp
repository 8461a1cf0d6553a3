#include "studio/hosted/auth_modal.hpp"

namespace tesmar::studio::hosted {

StudioAuthModalPresentation StudioAuthModalPresentation::from_input(StudioAuthModalInput in) {
  StudioAuthModalPresentation p;
  auto& account = in.account;
  auto& magic = account.magic_auth;
  p.account_label = account.profile_label;
  p.secondary_label = "Cancel";
  p.signed_in = account.signed_in;
  p.busy = account.busy;
  p.error = account.error;
  p.email = magic.email;
  if (in.mode == StudioAuthModalMode::SignOut) {
    p.title = "Sign out";
    p.description = "Sign out of this Tesmar Studio account on this computer.";
    p.primary_label = "Sign Out";
    p.primary_enabled = account.signed_in && !account.busy;
    p.sign_out = true;
    p.step = StudioAuthModalStep::SignOut;
    return p;
  }
  p.title = "Sign in";
  p.code = magic.code;
  p.recent_emails = magic.recent_emails;
  p.email_focused = in.email_focused;
  p.code_focused = in.code_focused;
  if (magic.code_sent) {
    p.description = "Enter the code sent to your email.";
    p.primary_label = "Verify Code";
    p.primary_enabled = magic.can_verify_code;
    p.resend_enabled = magic.can_send_code;
    p.code_sent = true;
    p.step = StudioAuthModalStep::Code;
  } else {
    p.description = "Use your email to sign in to Tesmar Studio.";
    p.primary_label = "Sign In";
    p.primary_enabled = magic.can_send_code;
    p.step = StudioAuthModalStep::Email;
  }
  return p;
}

cloud::CloudAuthStateReceipt cloud_auth_state_from_login(const cloud::CloudLoginReceipt& login) {
  using cloud::CloudAuthState;
  cloud::CloudAuthStateReceipt r;
  r.auth_state = CloudAuthState::Authenticated;
  r.signed_in = true;
  if (login.auth_status) {
    const std::string& s = *login.auth_status;
    const auto signed_out = [&](CloudAuthState state) {
      r.auth_state = state;
      r.signed_in = false;
    };
    if (s == "unauthenticated")
      signed_out(CloudAuthState::Unauthenticated);
    else if (s == "authorization_pending" || s == "pending_browser_authorization")
      signed_out(CloudAuthState::PendingBrowserAuthorization);
    else if (s == "expired" || s == "expired_token")
      signed_out(CloudAuthState::Expired);
    else if (s == "revoked" || s == "revoked_session")
      signed_out(CloudAuthState::Revoked);
    else if (s == "denied" || s == "access_denied")
      signed_out(CloudAuthState::Denied);
    else if (s == "account_not_ready")
      signed_out(CloudAuthState::AccountNotReady);
    else if (s == "insufficient_scope")
      signed_out(CloudAuthState::InsufficientScope);
  }
  r.version = login.version;
  r.provider = login.provider;
  r.scopes = login.scopes;
  r.auth_client = login.auth_client;
  r.auth_intent = login.auth_intent;
  r.user_code = login.user_code;
  r.verification_uri = login.verification_uri;
  r.verification_uri_complete = login.verification_uri_complete;
  r.session_path = login.session_path;
  r.subject_id = login.subject_id;
  r.organization_id = login.organization_id;
  r.session_token_digest = login.session_token_digest;
  r.management_plane_url = login.management_plane_url;
  r.runtime_cell_url = login.runtime_cell_url;
  r.expires_at = login.expires_at;
  r.account_readiness_status = login.account_readiness_status;
  r.missing_scopes = {};
  r.secret_material_persisted = false;
  return r;
}

}  // namespace tesmar::studio::hosted
