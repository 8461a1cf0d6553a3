// The engine's cloud command table: the cloud library's commands, their receipts serialised as
// they are answered. Commands the cloud library does not provide yet keep the unavailable answer.
#include "cli/cloud/account.hpp"
#include "cli/cloud/deploy.hpp"
#include "cli/cloud/hosted_auth.hpp"
#include "cli/cloud/lifecycle.hpp"
#include "cli/cloud/login.hpp"
#include "cli/cloud/magic_auth.hpp"
#include "cli/cloud/promote.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/select.hpp"
#include "cli/cloud_bridge/cloud_commands.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

namespace cloud = app::cloud;

template <class R>
Receipt as_value(std::expected<R, app::AppCommandError> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return result->to_value();
}

template <class R>
Receipt written(std::expected<R, app::AppCommandError> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  auto w = core::json::Writer::tree();
  result->write_json(w);
  return w.take_value();
}

cloud::CloudAuthIntent intent_of(std::string_view text) {
  return text == "sign_up" ? cloud::CloudAuthIntent::SignUp : cloud::CloudAuthIntent::SignIn;
}

}  // namespace

std::shared_ptr<const CloudCommands> engine_cloud_commands() {
  static const auto kCommands = [] {
    auto c = unavailable_cloud_commands();
    c.hosted_auth_start = [](const fs::path& app, const HostedAuthStartArgs& a) -> Outcome<HostedAuthStarted> {
      cloud::CloudHostedAuthStartCommand command;
      command.subject = a.subject_id;
      command.organization = a.organization_id;
      command.management_url = a.management_plane_url;
      command.redirect_uri = a.redirect_url;
      command.runtime_cell_url = a.runtime_cell_url;
      command.invite_code = a.invite_code;
      command.auth_intent = intent_of(a.auth_intent);
      command.force_account_selection = a.force_account_selection;
      auto started = cloud::execute_cloud_hosted_auth_start_command(app, command);
      if (!started) return std::unexpected(std::move(started.error()));
      std::string state = started->second.state;
      return HostedAuthStarted{started->first.to_value(), std::move(state), std::any(std::move(started->second))};
    };
    c.hosted_auth_callback = [](const fs::path& app, const std::string& code, const std::string& state,
                                const std::any& pending) -> Receipt {
      const auto* record = std::any_cast<cloud::CloudHostedAuthPending>(&pending);
      if (!record) return std::unexpected(cloud_command_failed("hosted sign-in state is not a pending sign-in"));
      return as_value(cloud::execute_cloud_hosted_auth_callback_command(app, {code, state, *record}));
    };
    c.login = [](const fs::path& app, const LoginArgs& a) -> Receipt {
      cloud::CloudLoginCommand command;
      command.subject = a.subject_id;
      command.organization = a.organization_id;
      command.management_url = a.management_plane_url;
      command.runtime_cell_url = a.runtime_cell_url;
      command.invite_code = a.invite_code;
      command.timeout_seconds = a.timeout_seconds;
      command.wait = a.wait;
      command.auth_client = a.studio_client ? cloud::CloudAuthClient::Studio : cloud::CloudAuthClient::Cli;
      command.auth_intent = intent_of(a.auth_intent);
      command.force_account_selection = a.force_account_selection;
      return as_value(cloud::execute_cloud_login_command(app, command));
    };
    c.login_complete = [](const fs::path& app, std::uint64_t timeout) -> Receipt {
      return as_value(cloud::execute_cloud_login_complete_command(app, timeout));
    };
    c.magic_auth_start = [](const fs::path& app, const std::string& email, const std::string& url,
                            const std::optional<std::string>& invite) -> Receipt {
      return as_value(cloud::execute_cloud_magic_auth_start_command(app, {email, url, invite}));
    };
    c.magic_auth_complete = [](const fs::path& app, const std::string& email, const std::string& code,
                               const std::string& url, const std::optional<std::string>& runtime,
                               const std::optional<std::string>& invite) -> Receipt {
      return as_value(cloud::execute_cloud_magic_auth_complete_command(app, {email, code, url, runtime, invite}));
    };
    c.auth_state = [](const fs::path& app) -> Receipt {
      return as_value(cloud::execute_cloud_auth_state_command(app));
    };
    c.sign_out = [](const fs::path& app) -> Receipt { return as_value(cloud::execute_cloud_sign_out_command(app)); };
    c.select = [](const fs::path& app, const SelectArgs& a) -> Receipt {
      cloud::CloudSelectCommand command;
      command.project_id = a.project_id;
      command.environment_id = a.environment_id;
      command.project_name = a.project_name;
      command.app_id = a.app_id;
      command.app_name = a.app_name;
      command.environment_name = a.environment_name;
      command.organization_name = a.organization_name;
      return as_value(cloud::execute_cloud_select_command(app, command));
    };
    c.runtime_token_issue = [](const fs::path& app, const RuntimeTokenArgs& a) -> Receipt {
      return written(cloud::execute_cloud_runtime_token_issue_command(
          app, cloud::CloudRuntimeTokenIssueCommand{a.scopes, a.token_id, a.ttl_seconds}));
    };
    c.deploy = [](const fs::path& app, const std::string& lineage) -> Receipt {
      return written(cloud::execute_cloud_deploy_command(app, lineage));
    };
    c.promote = [](const fs::path& app, const std::string& lineage) -> Receipt {
      return written(cloud::execute_cloud_promote_command(app, cloud::CloudPromoteCommand{lineage}));
    };
    c.pause = [](const fs::path& app, const LifecycleArgs& a) -> Receipt {
      return written(cloud::execute_cloud_pause_command(app, cloud::CloudPauseCommand{a.lineage_id, a.reason}));
    };
    c.archive = [](const fs::path& app, const LifecycleArgs& a) -> Receipt {
      return written(cloud::execute_cloud_archive_command(
          app, cloud::CloudArchiveCommand{a.lineage_id, a.package_digest, a.reason}));
    };
    c.rollback = [](const fs::path& app, const LifecycleArgs& a) -> Receipt {
      return written(cloud::execute_cloud_rollback_command(
          app, cloud::CloudRollbackCommand{a.lineage_id, a.package_digest, a.reason}));
    };
    return std::make_shared<const CloudCommands>(std::move(c));
  }();
  return kCommands;
}

}  // namespace tesmar::cli::cloud_bridge
