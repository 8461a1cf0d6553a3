#include "cli/entry/cloud_commands.hpp"

#include <cstdio>
#include <string>

#include "cli/cloud/account.hpp"
#include "cli/cloud/login.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/select.hpp"
#include "cli/entry/cloud_data_commands.hpp"
#include "cli/entry/cloud_deploy_commands.hpp"
#include "cli/entry/json_output.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::entry {
namespace {

using Outcome = std::expected<void, app::AppCommandError>;
namespace cloud = app::cloud;

void print_line(const std::string& line) { std::printf("%s\n", line.c_str()); }

// Prints the receipt as JSON with `--json`, else the lines `text` gives for it.
template <class Receipt, class Text>
Outcome print_receipt(std::expected<Receipt, app::AppCommandError> receipt, bool json, Text text) {
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (json) return print_json(*receipt);
  text(*receipt);
  std::fflush(stdout);
  return {};
}

Outcome run_login(const grammar::CloudCommand::Login& o) {
  cloud::CloudLoginCommand command;
  command.subject = o.subject;
  command.organization = o.organization;
  command.management_url = o.management_url;
  command.runtime_cell_url = o.runtime_cell_url;
  command.invite_code = o.invite_code;
  command.timeout_seconds = o.timeout_seconds;
  command.wait = o.wait;
  return print_receipt(cloud::execute_cloud_login_command(".", command), o.json, [](const auto& r) {
    print_line("Logged in to " + r.management_plane_url + " as " + r.subject_id);
    if (r.user_code && r.verification_uri) {
      print_line("Complete WorkOS device authorization at " + *r.verification_uri);
      print_line("Code: " + *r.user_code);
      print_line("Run `tesmar cloud login --management-url " + r.management_plane_url +
                 " --wait` after authorization to finish this session.");
    } else if (r.auth_status == "authenticated") {
      print_line("WorkOS device authorization completed");
    }
  });
}

Outcome run_select(const grammar::CloudCommand::Select& o) {
  cloud::CloudSelectCommand command{o.project,  o.environment,      o.project_name,     o.app,
                                    o.app_name, o.environment_name, o.organization_name};
  return print_receipt(cloud::execute_cloud_select_command(".", command), o.json, [](const auto& r) {
    print_line("Selected " + r.project_id + "/" + r.app_id + "/" + r.environment_id);
  });
}

Outcome run_readiness(const grammar::CloudCommand::Readiness& o) {
  return print_receipt(cloud::execute_cloud_account_readiness_command("."), o.json, [](const auto& r) {
    print_line("Account readiness: " + r.organization_id + " on " + r.default_plan_id + " (" + r.onboarding_status +
               ")");
  });
}

// The token's text form never shows the token itself: only `--json` does.
Outcome run_token(const grammar::CloudTokenCommand& token) {
  using T = grammar::CloudTokenCommand;
  if (const auto* o = std::get_if<T::Issue>(&token.value)) {
    cloud::CloudRuntimeTokenIssueCommand command{o->scopes, o->token_id, o->expires_in_seconds};
    return print_receipt(cloud::execute_cloud_runtime_token_issue_command(".", command), o->json, [](const auto& r) {
      print_line("Issued runtime token " + r.token_id + " for " + r.runtime_endpoint +
                 ". Store the token in TESMAR_RUNTIME_TOKEN.");
    });
  }
  if (const auto* o = std::get_if<T::Rotate>(&token.value)) {
    cloud::CloudRuntimeTokenRotateCommand command{o->from_token_id, o->scopes, o->token_id, o->expires_in_seconds};
    return print_receipt(cloud::execute_cloud_runtime_token_rotate_command(".", command), o->json, [](const auto& r) {
      print_line("Rotated runtime token " + r.old_token_id.value_or("previous") + " to " + r.token_id);
    });
  }
  const auto& o = std::get<T::Revoke>(token.value);
  return print_receipt(cloud::execute_cloud_runtime_token_revoke_command(".", o.token_id, o.reason), o.json,
                       [](const auto& r) { print_line("Revoked runtime token " + r.token_id); });
}

// One overload per cloud command that has its operation. A command of the cloud library is wired
// by adding its overload here (the record types are those of grammar::CloudCommand); every
// other record falls to the template and names its whole command path.
struct CloudDispatcher {
  const grammar::Command& command;

  Outcome operator()(const grammar::CloudCommand::Login& login) const { return run_login(login); }
  Outcome operator()(const grammar::CloudCommand::Select& select) const { return run_select(select); }
  Outcome operator()(const grammar::CloudCommand::Readiness& readiness) const { return run_readiness(readiness); }
  Outcome operator()(const grammar::CloudCommand::Token& token) const { return run_token(token.command); }
  Outcome operator()(const grammar::CloudCommand::Deploy& deploy) const { return run_cloud_deploy(deploy); }
  Outcome operator()(const grammar::CloudCommand::Promote& promote) const { return run_cloud_promote(promote); }
  Outcome operator()(const grammar::CloudCommand::Pause& pause) const { return run_cloud_pause(pause); }
  Outcome operator()(const grammar::CloudCommand::Archive& archive) const { return run_cloud_archive(archive); }
  Outcome operator()(const grammar::CloudCommand::Rollback& rollback) const { return run_cloud_rollback(rollback); }
  Outcome operator()(const grammar::CloudCommand::Observe& o) const { return run_cloud_observe(o); }
  Outcome operator()(const grammar::CloudCommand::Status& o) const { return run_cloud_status(o); }
  Outcome operator()(const grammar::CloudCommand::Export& o) const { return run_cloud_export(o); }
  Outcome operator()(const grammar::CloudCommand::ReplayExport& o) const { return run_cloud_replay_export(o); }
  Outcome operator()(const grammar::CloudCommand::VerifyStatus& o) const { return run_cloud_verify_status(o); }
  Outcome operator()(const grammar::CloudCommand::EndpointSmoke& o) const { return run_cloud_endpoint_smoke(o); }

  template <class Record>
  Outcome operator()(const Record&) const {
    return std::unexpected(app::rejected(grammar::command_path(command) + " is not available yet"));
  }
};

}  // namespace

Outcome run_cloud(const grammar::Command& command, const grammar::CloudCommand& cloud) {
  return std::visit(CloudDispatcher{command}, cloud.value);
}

}  // namespace tesmar::cli::entry
