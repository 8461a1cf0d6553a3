// The engine's cloud command table: the cloud library's commands, their receipts serialised as
// they are answered, and the Studio's hosted records (targets, appends, worldviews) mapped onto
// the bridge's own.
#include "cli/cloud/account.hpp"
#include "cli/cloud/deploy.hpp"
#include "cli/cloud/endpoint_smoke.hpp"
#include "cli/cloud/hosted_append.hpp"
#include "cli/cloud/hosted_auth.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/hosted_worldview.hpp"
#include "cli/cloud/lifecycle.hpp"
#include "cli/cloud/login.hpp"
#include "cli/cloud/magic_auth.hpp"
#include "cli/cloud/observation_targets.hpp"
#include "cli/cloud/promote.hpp"
#include "cli/cloud/replay_export.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/select.hpp"
#include "cli/cloud/status.hpp"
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

template <class R>
Value tree_of(const R& record) {
  auto w = core::json::Writer::tree();
  record.write_json(w);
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
    c.status = [](const fs::path& app) -> Receipt { return written(cloud::execute_cloud_status_command(app)); };
    c.observation_target = [](const fs::path& app, std::optional<std::uint64_t> expected_head,
                              const std::optional<std::string>& lineage) -> Outcome<TargetReceipt> {
      auto receipt = cloud::execute_cloud_observation_target_command(app, {expected_head, lineage});
      if (!receipt) return std::unexpected(std::move(receipt.error()));
      auto w = core::json::Writer::tree();
      receipt->write_json(w);
      return target_receipt_from_json(w.take_value());
    };
    c.observation_append = [](const fs::path& app, const AppendArgs& a) -> Outcome<AppendReceipt> {
      cloud::CloudObservationAppendCommand command;
      command.expected_head = a.expected_head;
      command.lineage_id = a.lineage_id;
      command.kind = a.kind;
      command.payload_json = a.payload;
      command.source = a.source;
      command.observation_ref = a.observation_ref;
      command.idempotency_key = a.idempotency_key;
      command.idempotency_digest = a.idempotency_digest;
      command.idempotency_algorithm = a.idempotency_algorithm;
      command.write_policy = a.write_policy;
      auto r = cloud::execute_cloud_observation_append_command(app, command);
      if (!r) return std::unexpected(std::move(r.error()));
      AppendReceipt out;
      out.target = tree_of(r->target);
      out.runtime_endpoint = r->runtime_endpoint;
      out.runtime_token_id = r->runtime_token_id;
      out.token_digest = r->runtime_token_digest;
      out.token_scopes = r->runtime_token_scopes;
      out.observation_address = r->hosted_observation_ref;
      out.observation_ref = r->observation_ref;
      out.observation_kind = r->observation_class;
      out.observation_digest = r->observation_digest;
      out.observed_at = r->observed_at;
      out.observation_id = r->observation_number;
      out.from_head = r->previous_head;
      out.to_head = r->current_head;
      out.idempotent_replay = r->idempotent_replay;
      out.idempotency_digest = r->idempotency_digest;
      out.effect_broker = tree_of(r->effect_broker);
      out.policy_diagnostics = r->write_policy_previews;
      out.warnings = r->diagnostics;
      return out;
    };
    c.hosted_worldview = [](const fs::path& app, const HostedWorldviewArgs& a) -> Outcome<HostedWorldviewReceipt> {
      auto r = cloud::execute_cloud_hosted_worldview_command(app, {a.lineage_id, a.evaluator_digest, a.requested_head});
      if (!r) return std::unexpected(std::move(r.error()));
      HostedWorldviewReceipt out;
      out.runtime_compatibility = tree_of(r->runtime_compatibility);
      out.version = r->version;
      out.provider = r->provider;
      out.lineage_id = r->lineage_id;
      out.state = r->status;
      for (const auto& d : r->diagnostics) out.diagnostics.push_back({d.code, d.severity, d.message});
      out.remediation = r->remediation;
      out.hosted_observations = r->observations;
      out.managed_facts = r->facts;
      out.managed_intents = r->intents;
      out.managed_effects = r->effects;
      out.evaluator_digest = r->evaluator_digest;
      out.package_digest = r->package_digest;
      out.hosted_observations_artifact = r->hosted_observations_artifact;
      out.hosted_export_digest = r->hosted_export_digest;
      out.managed_projection_source = r->managed_projection_source;
      out.managed_runtime_truth = r->managed_runtime_truth;
      out.latest_known_head = r->latest_known_head;
      out.projected_head = r->projected_head;
      out.replayed_observation_count = r->replayed_observation_count;
      out.local_replay_handoff = r->local_replay_handoff;
      out.local_replay_verified = r->local_replay_verified;
      out.secret_material_persisted = r->secret_material_persisted;
      return out;
    };
    c.endpoint_smoke = [](const fs::path& app, const std::string& lineage, const std::string& token) -> Receipt {
      return written(cloud::execute_cloud_endpoint_smoke_command(app, {lineage, token, std::nullopt}));
    };
    c.observe = [](const fs::path& app, const std::string& lineage, const std::string& observation_class,
                   const std::string& payload, const std::string& token) -> Receipt {
      return written(
          cloud::execute_cloud_observe_command(app, {lineage, observation_class, payload, token, std::nullopt}));
    };
    c.replay_export = [](const fs::path& app, const std::string& lineage, const fs::path& output,
                         const std::string& token) -> Receipt {
      return written(cloud::execute_cloud_replay_export_command(app, {lineage, output.string(), token, std::nullopt}));
    };
    return std::make_shared<const CloudCommands>(std::move(c));
  }();
  return kCommands;
}

}  // namespace tesmar::cli::cloud_bridge
