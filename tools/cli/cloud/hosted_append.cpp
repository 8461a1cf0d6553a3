#include "cli/cloud/hosted_append.hpp"

#include <utility>

#include "cli/app/snapshot.hpp"
#include "cli/app/write_policy.hpp"
#include "cli/cloud/client.hpp"
#include "cli/cloud/hosted_export.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/hosted_worldview.hpp"
#include "cli/cloud/observation_targets.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

constexpr std::string_view kDefaultAppendSource = "cloud-observation-append";

std::string hosted_ref(const std::optional<std::string>& target_lineage, const std::string& observation_ref,
                       std::uint64_t number) {
  std::string lineage = "unknown";
  if (target_lineage) {
    lineage = *target_lineage;
  } else if (observation_ref.starts_with("cloud:")) {
    if (const auto hash = observation_ref.find('#', 6); hash != std::string::npos) {
      lineage = observation_ref.substr(6, hash - 6);
    }
  }
  return "cloud:" + lineage + "#" + std::to_string(number);
}

core::json::Value head_unverified_diagnostic(const AppCommandError& error) {
  core::json::Object diagnostic;
  diagnostic.emplace("code", core::json::Value("cloud.append_head_unverified"));
  diagnostic.emplace(
      "message",
      core::json::Value("Cloud observation was accepted, but export head verification is degraded: " + message(error)));
  diagnostic.emplace("severity", core::json::Value("warning"));
  return core::json::Value(std::move(diagnostic));
}

std::expected<void, AppCommandError> remember_local_studio_observation(const std::filesystem::path& local_cell,
                                                                       CloudObservationRecord record) {
  auto state = load_cell_state(local_cell);
  if (!state) return std::unexpected(state.error());
  state->observations.push_back(std::move(record));
  return write_json(local_cell, *state);
}

// The admitted write-policy preview of the draft against the hosted observations.
std::expected<core::json::Value, AppCommandError> admit_hosted_write_policy(
    const std::filesystem::path& start, const std::filesystem::path& app_dir,
    const CloudObservationAppendCommand& command, const CloudObservationTargetReceipt& target) {
  const ObserveWritePolicyContext& context = *command.write_policy;
  auto snapshot = AppSnapshot::load_with_redaction_mode(app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  const auto& evaluator = target.target.evaluator_digest;
  const auto& package = target.target.package_digest;
  if (!evaluator || !package || *evaluator != snapshot->evaluator_digest || *package != snapshot->package_digest) {
    return std::unexpected(coded(CommandErrorCode::WritePolicyDenied,
                                 "cloud write policy admission requires the local app package to match the selected "
                                 "hosted activation"));
  }
  auto worldview = execute_cloud_hosted_worldview_command(start, {command.lineage_id, evaluator, std::nullopt});
  if (!worldview) return std::unexpected(worldview.error());
  if (worldview->status != "available") {
    return std::unexpected(
        coded(CommandErrorCode::WritePolicyDenied,
              "cloud write policy admission requires hosted observations; hosted refresh is " + worldview->status));
  }
  ObserveCommand draft;
  draft.lineage = command.lineage_id;
  draft.kind = command.kind;
  draft.payload = command.payload_json;
  draft.source = command.source.value_or(std::string(kDefaultAppendSource));
  draft.observation_ref = command.observation_ref;
  draft.idempotency_key = command.idempotency_key;
  draft.idempotency_digest = command.idempotency_digest;
  draft.idempotency_algorithm = command.idempotency_algorithm;
  draft.write_policy = context;
  auto preview = observe_write_policy_preview_for_observations(
      *snapshot, "hosted-cloud-write-policy", command.lineage_id, worldview->observations, draft, context);
  if (!preview) return std::unexpected(preview.error());
  const core::json::Value* allowed = preview->is_object() ? preview->find("allowed") : nullptr;
  if (allowed != nullptr && allowed->is_bool() && allowed->as_bool()) return std::move(*preview);
  const core::json::Value* refusal = preview->is_object() ? preview->find("message") : nullptr;
  return std::unexpected(
      coded(CommandErrorCode::WritePolicyDenied, refusal != nullptr && refusal->is_string()
                                                     ? refusal->as_string()
                                                     : std::string("cloud write policy denied the observation draft")));
}

}  // namespace

std::uint64_t cloud_observation_ordinal(const std::vector<CloudObservationRecord>& records, std::string_view lineage_id,
                                        std::size_t position) {
  std::uint64_t ordinal = 0;
  for (std::size_t i = 0; i <= position && i < records.size(); ++i) {
    if (records[i].lineage_id == lineage_id) ++ordinal;
  }
  return ordinal;
}

std::optional<std::size_t> find_cloud_idempotency_record(const std::vector<CloudObservationRecord>& records,
                                                         std::string_view lineage_id,
                                                         std::string_view idempotency_key) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].lineage_id == lineage_id && records[i].idempotency_key == idempotency_key) return i;
  }
  return std::nullopt;
}

std::expected<CloudObservationAppendReceipt, AppCommandError> execute_cloud_observation_append_command(
    const std::filesystem::path& start, const CloudObservationAppendCommand& command) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(app_dir.error());
  const CloudPaths paths = cloud_paths(*app_dir);
  auto session = load_session(paths.session);
  if (!session) return std::unexpected(session.error());

  auto target = execute_cloud_observation_target_command(start, {command.expected_head, command.lineage_id});
  if (!target) return std::unexpected(target.error());
  std::string blocking;
  for (const auto& d : target->diagnostics) {
    if (d.severity != "error") continue;
    if (d.code == "observation_target.stale_head" && command.idempotency_key) continue;
    if (d.code == "cloud.runtime_token_missing" || d.code == "cloud.runtime_token_revoked" ||
        d.code == "cloud.runtime_scope_missing") {
      continue;
    }
    blocking += (blocking.empty() ? "" : ", ") + d.code;
  }
  if (!blocking.empty()) return std::unexpected(cloud_error("cloud observation target unavailable: " + blocking));

  auto state = load_cell_state(paths.local_cell);
  if (!state) return std::unexpected(state.error());
  const std::uint64_t previous_head = cloud_observation_head(*state, command.lineage_id);
  auto payload = parse_payload_json(command.payload_json);
  if (!payload) return std::unexpected(payload.error());
  const std::string observation_digest = cloud_append_observation_digest(command.lineage_id, command.kind, *payload);

  CloudObservationAppendReceipt receipt;
  if (command.write_policy) {
    auto preview = admit_hosted_write_policy(start, *app_dir, command, *target);
    if (!preview) return std::unexpected(preview.error());
    receipt.write_policy_previews.push_back(std::move(*preview));
  }

  receipt.version = std::string(cloud_receipt_version(session->management_plane_url));
  receipt.provider = session->provider;
  receipt.observation_class = command.kind;
  receipt.observation_digest = observation_digest;
  receipt.idempotency_algorithm = command.idempotency_algorithm.value_or("sha256");
  receipt.previous_head = previous_head;
  receipt.runtime_compatibility = target->runtime_compatibility;
  receipt.target = target->target;
  receipt.target.writability = "writable";

  if (command.idempotency_key) {
    receipt.idempotency_digest = command.idempotency_digest
                                     ? *command.idempotency_digest
                                     : cloud_append_idempotency_digest(*command.idempotency_key, command.lineage_id,
                                                                       command.kind, observation_digest);
    if (const auto position =
            find_cloud_idempotency_record(state->observations, command.lineage_id, *command.idempotency_key)) {
      const CloudObservationRecord& earlier = state->observations[*position];
      if (earlier.idempotency_digest != receipt.idempotency_digest) {
        return std::unexpected(cloud_error("idempotency conflict for cloud observation append"));
      }
      // A replay posts, issues and writes nothing.
      const auto scope = selected_scope_for_cloud_target(*session, *state, command.lineage_id);
      if (!scope) {
        return std::unexpected(
            cloud_error("run `tesmar cloud select --project <id> --environment <id>` before append"));
      }
      const CloudRuntimeTokenState token = cloud_runtime_token_state(*session, state->runtime_tokens, *scope);
      receipt.observation_number = cloud_observation_ordinal(state->observations, command.lineage_id, *position);
      receipt.current_head = cloud_observation_head(*state, command.lineage_id);
      receipt.runtime_token_id = token.token_id.value_or("not_used");
      receipt.runtime_token_digest = token.token_digest.value_or("sha256:not-used");
      receipt.runtime_token_scopes = token.scopes;
      receipt.runtime_endpoint = runtime_endpoint_for(session->runtime_cell_url, *scope);
      receipt.observation_ref = earlier.observation_ref.value_or("cloud:" + command.lineage_id + "#" +
                                                                 std::to_string(receipt.observation_number));
      receipt.observation_digest = earlier.observation_digest.value_or(observation_digest);
      receipt.observed_at = earlier.observed_at;
      receipt.hosted_observation_ref =
          hosted_ref(target->target.lineage_id, receipt.observation_ref, receipt.observation_number);
      receipt.target.current_observation_head = receipt.current_head;
      receipt.effect_broker = cloud_effect_broker_for_cell(*state);
      receipt.idempotent_replay = true;
      return receipt;
    }
  }

  if (command.expected_head && *command.expected_head != previous_head) {
    return std::unexpected(cloud_error("cloud observation target head is stale: request referenced " +
                                       std::to_string(*command.expected_head) + ", current head is " +
                                       std::to_string(previous_head)));
  }

  CloudRuntimeTokenIssueCommand request;
  request.scopes = {"observe", "export"};
  request.token_id = "studio-observation-append-" + observation_digest.substr(0, 16);
  request.expires_in_seconds = 900;
  auto issued = execute_cloud_runtime_token_issue_command_inner(start, request, true);
  if (!issued) return std::unexpected(issued.error());
  if (!issued->token) {
    return std::unexpected(
        cloud_error("cloud runtime token issue did not return plaintext token for local engine append"));
  }
  const std::string observed_at = core::time::system_timestamp_utc_millis();

  CloudObservationRecord record;
  record.lineage_id = command.lineage_id;
  record.observation_class = command.kind;
  record.payload = *payload;
  record.observed_at = observed_at;
  record.observation_ref = command.observation_ref;
  record.observation_digest = observation_digest;
  record.idempotency_key = command.idempotency_key;
  if (command.idempotency_key) record.idempotency_digest = receipt.idempotency_digest;
  record.idempotency_algorithm = receipt.idempotency_algorithm;

  if (is_live_session(session->management_plane_url)) {
    auto answer = post_live_runtime_observation(issued->runtime_endpoint, issued->token, command.lineage_id,
                                                command.kind, std::move(*payload));
    if (!answer) return std::unexpected(answer.error());
    receipt.observation_number = json_u64(*answer, "observation_id").value_or(previous_head + 1);
    auto exported = fetch_live_runtime_export(issued->runtime_endpoint, issued->token, command.lineage_id);
    if (exported) {
      const core::json::Value* observations = exported->is_object() ? exported->find("observations") : nullptr;
      receipt.current_head = observations != nullptr && observations->is_array() ? observations->as_array().size()
                                                                                 : receipt.observation_number;
    } else {
      receipt.current_head = receipt.observation_number;
      receipt.diagnostics.push_back(head_unverified_diagnostic(exported.error()));
    }
    if (auto kept = remember_local_studio_observation(paths.local_cell, std::move(record)); !kept) {
      return std::unexpected(kept.error());
    }
    if (auto raised = remember_cloud_lineage_head(paths.local_cell, command.lineage_id, receipt.current_head);
        !raised) {
      return std::unexpected(raised.error());
    }
  } else {
    if (auto kept = remember_local_studio_observation(paths.local_cell, std::move(record)); !kept) {
      return std::unexpected(kept.error());
    }
    auto reloaded = load_cell_state(paths.local_cell);
    if (!reloaded) return std::unexpected(reloaded.error());
    receipt.current_head = cloud_observation_head(*reloaded, command.lineage_id);
    receipt.observation_number = receipt.current_head;
  }
  receipt.runtime_endpoint = issued->runtime_endpoint;

  auto final_state = load_cell_state(paths.local_cell);
  if (!final_state) return std::unexpected(final_state.error());
  receipt.observation_ref = command.observation_ref.value_or("cloud:" + command.lineage_id + "#" +
                                                             std::to_string(receipt.observation_number));
  receipt.hosted_observation_ref =
      hosted_ref(target->target.lineage_id, receipt.observation_ref, receipt.observation_number);
  receipt.runtime_token_id = issued->token_id;
  receipt.runtime_token_digest = issued->token_digest;
  receipt.runtime_token_scopes = issued->scopes;
  receipt.target.current_observation_head = receipt.current_head;
  receipt.effect_broker = cloud_effect_broker_for_cell(*final_state);
  receipt.observed_at = observed_at;
  return receipt;
}

}  // namespace tesmar::cli::app::cloud
