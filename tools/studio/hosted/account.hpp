// The account presentation: one display record of the user's hosted-cloud account, which the
// shell's view model, the profile menu, the sign-in modal and the settings all draw from. Built
// on every redraw from a snapshot of the application state by a pure function that decides
// whether the user counts as signed in, which of a fixed set of account situations applies, and
// the labels, explanations, table rows and buttons of that situation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "studio/cloud/receipts.hpp"
#include "studio/hosted/state.hpp"

namespace tesmar::studio::hosted {

struct StudioAccountInput {
  std::string management_label;  // "Management: production WorkOS", or "Management: " and the configuration error
  std::string email;             // as typed, untrimmed
  std::string code;              // as typed, untrimmed
  std::vector<std::string> recent_emails;
  std::optional<cloud::CloudAuthStateReceipt> auth_state;
  std::optional<HostedStudioConnection> connection;
  std::optional<std::string> error;
  HostedStudioErrorKind error_kind = HostedStudioErrorKind::CloudAction;
  bool local_auth_fixture = false;
  bool cloud_configured = false;
  bool code_sent = false;  // an e-mail code was requested and not used yet
  bool product_telemetry_enabled = false;
  bool busy = false;  // an account request is in flight
  HostedStudioPhase phase = HostedStudioPhase::Idle;
};

enum class StudioAccountTone { Neutral, Success, Info, Warning };

struct StudioAccountStatusPresentation {
  std::string state;  // the situation key
  std::string title;
  std::string detail;
  std::string badge;
  std::string action_label;
  StudioAccountTone tone = StudioAccountTone::Neutral;
  friend bool operator==(const StudioAccountStatusPresentation&, const StudioAccountStatusPresentation&) = default;
};

struct StudioAccountRow {
  std::string label;
  std::string value;
  bool monospace = false;  // paths, digests and codes
  friend bool operator==(const StudioAccountRow&, const StudioAccountRow&) = default;
};

// The builder produces SignIn, SignOut, Refresh and ChooseLocalApp; the two kinds between them
// belong to the views' own buttons.
enum class StudioAccountActionKind { SignIn, SignOut, Refresh, InspectAccount, FixAppConfig, ChooseLocalApp };

struct StudioAccountAction {
  std::string label;
  bool enabled = false;
  bool primary = false;
  bool destructive = false;
  StudioAccountActionKind kind = StudioAccountActionKind::SignIn;
  friend bool operator==(const StudioAccountAction&, const StudioAccountAction&) = default;
};

struct StudioAccountMagicAuthPresentation {
  std::string email;
  std::string code;
  std::vector<std::string> recent_emails;
  bool code_sent = false;
  bool can_send_code = false;
  bool can_verify_code = false;
  friend bool operator==(const StudioAccountMagicAuthPresentation&,
                         const StudioAccountMagicAuthPresentation&) = default;
};

struct StudioAccountPresentation {
  std::string profile_title;   // "User Profile"
  std::string profile_label;   // the subject when signed in, else "Sign In"
  std::string profile_detail;  // "Open account profile." (with "Signed in as {}." when signed in)
  StudioAccountStatusPresentation status;
  std::vector<StudioAccountRow> rows;                // eight or nine
  std::vector<StudioAccountRow> configuration_rows;  // four
  std::vector<std::string> scopes;
  std::vector<std::string> missing_scopes;
  std::vector<StudioAccountRow> telemetry_rows;  // one
  std::vector<StudioAccountAction> actions;      // two or three
  StudioAccountMagicAuthPresentation magic_auth;
  std::optional<std::string> error;
  bool signed_in = false;
  bool local_auth_fixture = false;
  bool busy = false;
  friend bool operator==(const StudioAccountPresentation&, const StudioAccountPresentation&) = default;

  static StudioAccountPresentation from_input(StudioAccountInput input);
};

// A session digest longer than 32 characters as its first 14, "..." and its last 15.
std::string shortened_session_digest(std::string_view digest);

}  // namespace tesmar::studio::hosted
