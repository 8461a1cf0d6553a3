// The sign-in modal's display record (e-mail step, one-time code step or sign-out confirmation),
// built from an account presentation and the modal's state on every redraw while it is open,
// and the auth-state receipt made from a completed sign-in so that the account shows at once
// without a separate auth-state request. Both are pure and cannot fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "studio/cloud/receipts.hpp"
#include "studio/hosted/account.hpp"

namespace tesmar::studio::hosted {

enum class StudioAuthModalMode { SignIn, SignOut, Closed };
enum class StudioAuthModalStep { Email, Code, SignOut };

struct StudioAuthModalInput {
  StudioAccountPresentation account;
  StudioAuthModalMode mode = StudioAuthModalMode::SignIn;
  bool email_focused = false;
  bool code_focused = false;
};

struct StudioAuthModalPresentation {
  std::string title;
  std::string description;
  std::string account_label;  // the account's profile label
  std::string email;
  std::string code;
  std::vector<std::string> recent_emails;
  std::string primary_label;
  std::string secondary_label;  // "Cancel"
  std::optional<std::string> error;
  bool sign_out = false;
  bool signed_in = false;
  bool code_sent = false;
  bool email_focused = false;
  bool code_focused = false;
  bool primary_enabled = false;
  bool resend_enabled = false;
  bool busy = false;
  StudioAuthModalStep step = StudioAuthModalStep::Email;
  friend bool operator==(const StudioAuthModalPresentation&, const StudioAuthModalPresentation&) = default;

  // Meant for the modes other than Closed (a Closed input is drawn like SignIn).
  static StudioAuthModalPresentation from_input(StudioAuthModalInput input);
};

// The state follows the login's free `auth_status` (absent, or a word no state is named by:
// signed in); the identity texts become present, `missing_scopes` is empty and secret material
// is not persisted.
cloud::CloudAuthStateReceipt cloud_auth_state_from_login(const cloud::CloudLoginReceipt& login);

}  // namespace tesmar::studio::hosted
