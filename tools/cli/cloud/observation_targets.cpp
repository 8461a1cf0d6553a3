#include "cli/cloud/observation_targets.hpp"

#include <algorithm>
#include <utility>

#include "cli/cloud/account.hpp"
#include "cli/cloud/client.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/runtime_compatibility_session.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/session_files.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using shell::runtime_version::RuntimeAction;
using shell::runtime_version::RuntimeDiagnosticSeverity;

void optional_text(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// Code and state text of a sign-in state that is not authenticated.
std::pair<std::string, std::string> auth_diagnostic_code(CloudAuthState state) {
  switch (state) {
    case CloudAuthState::PendingBrowserAuthorization:
      return {"cloud.auth.pending", "pending_browser_authorization"};
    case CloudAuthState::Expired:
      return {"cloud.auth.expired", "expired"};
    case CloudAuthState::Revoked:
      return {"cloud.auth.revoked", "revoked"};
    case CloudAuthState::Denied:
      return {"cloud.auth.denied", "denied"};
    case CloudAuthState::Offline:
      return {"cloud.runtime_unavailable", "offline"};
    case CloudAuthState::AccountNotReady:
      return {"cloud.auth.account_not_ready", "account_not_ready"};
    case CloudAuthState::InsufficientScope:
      return {"cloud.auth.insufficient_scope", "insufficient_scope"};
    case CloudAuthState::Unauthenticated:
    case CloudAuthState::Authenticated:
      break;
  }
  return {"cloud.auth.unauthenticated", "unauthenticated"};
}

std::string severity_word(RuntimeDiagnosticSeverity severity) {
  switch (severity) {
    case RuntimeDiagnosticSeverity::Info:
      return "info";
    case RuntimeDiagnosticSeverity::Warning:
    case RuntimeDiagnosticSeverity::Degraded:
      return "warning";
    case RuntimeDiagnosticSeverity::Blocking:
      break;
  }
  return "error";
}

struct TargetFacts {
  const CloudSession* session = nullptr;
  const LocalCloudCellState* state = nullptr;
  std::optional<CloudSelection> scope;
  std::optional<std::string> lineage;
  std::optional<std::uint64_t> head;
  std::optional<CloudActivationRecord> activation;
  bool management_available = false;
  bool runtime_cell_available = false;
  std::vector<CloudObservationTargetDiagnostic> diagnostics;
};

CloudObservationTargetReceipt cloud_observation_target_receipt(TargetFacts facts) {
  const CloudSession& session = *facts.session;
  CloudObservationTargetReceipt receipt;
  receipt.runtime_compatibility = cloud_runtime_compatibility_for_activation(
      session, facts.activation, facts.management_available, facts.runtime_cell_available, {});
  if (const auto* blocking =
          receipt.runtime_compatibility.blocking_diagnostic_for_action(RuntimeAction::HostedChatSend);
      blocking != nullptr) {
    facts.diagnostics.push_back(
        cloud_target_diagnostic(blocking->code, severity_word(blocking->severity), blocking->message));
  }

  CloudObservationRuntimeTarget& runtime = receipt.runtime;
  runtime.management_plane_available = facts.management_available;
  runtime.runtime_cell_available = facts.runtime_cell_available;
  if (facts.scope) {
    runtime.endpoint = runtime_endpoint_for(session.runtime_cell_url, *facts.scope);
    runtime.append_path = without_trailing_slashes(*runtime.endpoint) + "/observe";
    const CloudRuntimeTokenState token = cloud_runtime_token_state(session, facts.state->runtime_tokens, *facts.scope);
    runtime.token_id = token.token_id;
    runtime.token_digest = token.token_digest;
    runtime.token_scopes = token.scopes;
    runtime.token_status = token.state;
  }

  const bool resolved = facts.activation.has_value() && facts.lineage.has_value();
  const bool any_error = std::any_of(facts.diagnostics.begin(), facts.diagnostics.end(),
                                     [](const auto& d) { return d.severity == "error"; });
  const bool live = is_live_session(session.management_plane_url);

  CloudObservationTarget& target = receipt.target;
  if (!facts.scope) {
    target.target_id = "cloud:unresolved";
    target.display_label = "Cloud: unresolved";
  } else if (!facts.lineage) {
    target.target_id = "cloud:" + facts.scope->project_id + "/" + facts.scope->environment_id + ":unresolved";
    target.display_label = "Cloud: " + facts.scope->environment_id + " unresolved";
  } else {
    target.target_id = "cloud:" + facts.scope->project_id + "/" + facts.scope->environment_id + "/" + *facts.lineage;
    target.display_label = "Cloud: " + facts.scope->environment_id + "/" + *facts.lineage;
  }
  target.target_kind = resolved ? "cloud_lineage" : "unresolved";
  target.lineage_id = facts.lineage;
  target.current_observation_head = facts.head;
  target.writability = resolved && !any_error ? "writable" : "unavailable";
  target.safety_restrictions = {"effect_authoritative_activation_required", "raw_runtime_tokens_withheld_from_studio"};
  if (live) target.safety_restrictions.emplace_back("cloud_runtime_must_be_reachable");
  if (facts.activation) {
    target.evaluator_digest = facts.activation->evaluator_digest;
    target.package_digest = facts.activation->package_digest;
    if (facts.lineage) {
      target.source_worldview_id = "cloud:" + *facts.lineage + "@" + facts.activation->evaluator_digest;
    }
  }

  receipt.version = std::string(cloud_receipt_version(session.management_plane_url));
  receipt.provider = session.provider;
  receipt.diagnostics = std::move(facts.diagnostics);
  if (facts.scope) {
    receipt.selected_project = facts.scope->project_id;
    receipt.selected_app = facts.scope->app_id;
    receipt.selected_environment = facts.scope->environment_id;
  }
  receipt.live_activation = std::move(facts.activation);
  return receipt;
}

CloudObservationTargetReceipt unauthenticated_target_receipt() {
  CloudObservationTargetReceipt receipt;
  receipt.version = std::string(kLocalCloudCellVersion);
  receipt.provider = "none";
  receipt.target.target_id = "cloud:unresolved";
  receipt.target.display_label = "Cloud: unresolved";
  receipt.target.target_kind = "unresolved";
  receipt.target.writability = "unavailable";
  receipt.target.safety_restrictions = {"cloud_auth_required", "raw_runtime_tokens_withheld_from_studio"};
  receipt.runtime_compatibility = cloud_runtime_compatibility_report(std::nullopt, std::nullopt, false, false, {});
  receipt.diagnostics.push_back(cloud_target_diagnostic(
      "cloud.auth.unauthenticated", "error", "Sign in to Tesmar Cloud before selecting a cloud observation target."));
  return receipt;
}

}  // namespace

void CloudObservationTargetReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.key("target");
  target.write_json(w);
  w.key("runtime");
  runtime.write_json(w);
  w.key("runtime_compatibility");
  runtime_compatibility.write_json(w);
  w.key("diagnostics");
  w.begin_array();
  for (const auto& d : diagnostics) d.write_json(w);
  w.end_array();
  optional_text(w, "selected_project", selected_project);
  optional_text(w, "selected_app", selected_app);
  optional_text(w, "selected_environment", selected_environment);
  w.key("live_activation");
  if (live_activation) {
    live_activation->write_json(w);
  } else {
    w.null();
  }
  w.key("secret_material_persisted");
  w.boolean(secret_material_persisted);
  w.end_object();
}

const std::vector<std::string>& required_studio_target_scopes() {
  static const std::vector<std::string> scopes = {"studio.local",           "cloud.publish",
                                                  "hosted.lineage.read",    "hosted.provenance.read",
                                                  "hosted.evidence.export", "telemetry.write"};
  return scopes;
}

std::uint64_t cloud_observation_head(const LocalCloudCellState& state, std::string_view lineage_id) {
  const auto count = static_cast<std::uint64_t>(std::count_if(
      state.observations.begin(), state.observations.end(), [&](const auto& r) { return r.lineage_id == lineage_id; }));
  const auto remembered = state.lineage_heads.find(std::string(lineage_id));
  return remembered == state.lineage_heads.end() ? count : std::max(count, remembered->second);
}

std::expected<CloudObservationTargetReceipt, AppCommandError> execute_cloud_observation_target_command(
    const std::filesystem::path& start, const CloudObservationTargetCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(app_dir.error());
  const CloudPaths paths = cloud_paths(*app_dir);
  auto loaded = read_workspace_or_studio_account_session(paths.session);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return unauthenticated_target_receipt();
  const CloudSession& session = (*loaded)->session;
  std::optional<std::string> requested_lineage = command.lineage_id;
  if (requested_lineage && is_blank(*requested_lineage)) requested_lineage.reset();

  std::vector<std::string> missing_scopes;
  for (const std::string& scope : required_studio_target_scopes()) {
    if (std::find(session.scopes.begin(), session.scopes.end(), scope) == session.scopes.end()) {
      missing_scopes.push_back(scope);
    }
  }

  TargetFacts facts;
  facts.session = &session;
  facts.management_available = cloud_management_plane_available(session.management_plane_url);
  facts.runtime_cell_available = cloud_runtime_cell_available(session);
  const bool live = is_live_session(session.management_plane_url);

  const CloudAuthState state = live && !facts.management_available && !facts.runtime_cell_available
                                   ? CloudAuthState::Offline
                                   : cloud_auth_state_from_status(session.auth_status, session.account_readiness_status,
                                                                  !missing_scopes.empty());
  if (state != CloudAuthState::Authenticated) {
    auto [code, text] = auth_diagnostic_code(state);
    facts.diagnostics.push_back(cloud_target_diagnostic(
        std::move(code), "error",
        "Cloud observation targets require an authenticated Studio session; current state is " + text + "."));
  }
  if (live && facts.runtime_cell_available && !facts.management_available) {
    facts.diagnostics.push_back(cloud_target_diagnostic(
        "cloud.management_unavailable", "warning",
        "The cloud management plane is unavailable; data-plane inspection and compatible hosted chat can continue "
        "from runtime-cell evidence."));
  }
  if (!missing_scopes.empty()) {
    std::string joined;
    for (const auto& scope : missing_scopes) joined += (joined.empty() ? "" : ", ") + scope;
    facts.diagnostics.push_back(cloud_target_diagnostic(
        "cloud.auth.insufficient_scope", "error", "Studio cloud session is missing required scopes: " + joined + "."));
  }
  if (!facts.runtime_cell_available) {
    facts.diagnostics.push_back(cloud_target_diagnostic("cloud.runtime_unavailable", "error",
                                                        "The selected cloud runtime cell is not reachable."));
  }

  auto cell = load_cell_state(paths.local_cell);
  if (!cell) return std::unexpected(cell.error());
  facts.state = &*cell;
  facts.scope = selected_scope_for_cloud_target(session, *cell, requested_lineage);
  if (!facts.scope) {
    facts.diagnostics.push_back(
        cloud_target_diagnostic("cloud.project_unselected", "error",
                                "Select a Tesmar Cloud project, app, and environment before appending observations."));
    return cloud_observation_target_receipt(std::move(facts));
  }

  const auto& live_activation = cell->live_activation;
  const bool matches = live_activation && live_activation->project_id == facts.scope->project_id &&
                       live_activation->app_id == facts.scope->app_id &&
                       live_activation->environment_id == facts.scope->environment_id;
  if (matches && (!requested_lineage || *requested_lineage == live_activation->lineage_id)) {
    facts.lineage = live_activation->lineage_id;
    facts.activation = *live_activation;
  } else {
    const std::string suffix = requested_lineage ? " for lineage '" + *requested_lineage + "'" : std::string();
    facts.diagnostics.push_back(cloud_target_diagnostic(
        "cloud.activation_missing", "error",
        "No promoted effect-authoritative cloud activation is available for the selected project/app/environment" +
            suffix + "."));
    facts.lineage = requested_lineage;
  }

  if (facts.lineage) {
    facts.head = cloud_observation_head(*cell, *facts.lineage);
    if (command.expected_head && *command.expected_head != *facts.head) {
      facts.diagnostics.push_back(cloud_target_diagnostic(
          "observation_target.stale_head", "error",
          "Cloud observation target head is stale: request referenced " + std::to_string(*command.expected_head) +
              ", current head is " + std::to_string(*facts.head) + "."));
    }
  }

  const CloudRuntimeTokenState token = cloud_runtime_token_state(session, cell->runtime_tokens, *facts.scope);
  if (token.state == "insufficient_scope") {
    facts.diagnostics.push_back(
        cloud_target_diagnostic("cloud.runtime_scope_missing", "error",
                                "The selected runtime token does not include the observe scope required for cloud "
                                "appends."));
  } else if (token.state == "revoked") {
    facts.diagnostics.push_back(cloud_target_diagnostic(
        "cloud.runtime_token_revoked", "error",
        "The selected runtime token was revoked; reissue a scoped runtime token before appending."));
  } else if (token.state == "missing") {
    facts.diagnostics.push_back(
        cloud_target_diagnostic("cloud.runtime_token_missing", "error",
                                "No scoped runtime token is available for the selected cloud runtime target."));
  }
  return cloud_observation_target_receipt(std::move(facts));
}

}  // namespace tesmar::cli::app::cloud
