#include "cli/cloud/hosted_worldview.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "cli/app/snapshot.hpp"
#include "cli/cloud/client.hpp"
#include "cli/cloud/hosted_observations.hpp"
#include "cli/cloud/hosted_observe.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/observation_targets.hpp"
#include "cli/cloud/runtime_compatibility_session.hpp"
#include "cli/cloud/runtime_tokens.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using shell::runtime_version::RuntimeCompatibilityDiagnostic;
using shell::runtime_version::RuntimeDiagnosticSeverity;

constexpr std::chrono::milliseconds kRefreshDeadline{750};
constexpr std::chrono::milliseconds kRefreshPause{100};

constexpr std::string_view kResolveTargetRemediation =
    "Resolve the cloud target diagnostics, then refresh the hosted worldview again.";
constexpr std::string_view kStalePackageRemediation =
    "Reload or republish the matching evaluation package before deriving hosted facts locally.";
constexpr std::string_view kLagRemediation = "Wait for the hosted projection to catch up, then refresh Studio.";
constexpr std::string_view kStalePackageWithheld =
    "The local app no longer matches the selected cloud activation package; hosted derived state was withheld.";

void optional_text(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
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

// The parts every unavailable receipt shares.
struct UnavailableParts {
  std::vector<CloudObservationTargetDiagnostic> diagnostics;
  std::string remediation;
  std::optional<std::string> evaluator_digest;
  std::optional<std::string> package_digest;
  std::optional<AppCommandError> error;
  std::string version;
  std::string provider;
  std::string lineage_id;
  std::string status;
  std::uint64_t latest_known_head = 0;
};

CloudHostedWorldviewReceipt cloud_hosted_worldview_unavailable_receipt(UnavailableParts parts) {
  if (parts.error) {
    parts.diagnostics.push_back(
        cloud_target_diagnostic("cloud.worldview.refresh_unavailable", "error",
                                "Hosted worldview refresh is unavailable: " + message(*parts.error)));
  }
  CloudHostedWorldviewReceipt receipt;
  receipt.status = std::move(parts.status);
  receipt.version = std::move(parts.version);
  receipt.provider = std::move(parts.provider);
  receipt.lineage_id = std::move(parts.lineage_id);
  receipt.runtime_compatibility =
      cloud_runtime_compatibility_report(parts.evaluator_digest, parts.package_digest, false, false, {});
  receipt.evaluator_digest = std::move(parts.evaluator_digest);
  receipt.package_digest = std::move(parts.package_digest);
  receipt.latest_known_head = parts.latest_known_head;
  receipt.diagnostics = std::move(parts.diagnostics);
  receipt.remediation = {std::move(parts.remediation)};
  return receipt;
}

std::vector<core::canonical::Observation> local_hosted_observations(const LocalCloudCellState& state,
                                                                    const std::string& lineage_id) {
  std::vector<core::canonical::Observation> observations;
  std::uint64_t n = 0;
  for (const CloudObservationRecord& record : state.observations) {
    if (record.lineage_id != lineage_id) continue;
    ++n;
    core::canonical::Observation observation;
    observation.kind = record.observation_class;
    observation.payload = core::json::write_compact(record.payload);
    observation.ref =
        record.observation_ref ? *record.observation_ref : "cloud:" + lineage_id + "#" + std::to_string(n);
    observation.observed_at = record.observed_at;
    observation.source = "tesmar-cloud-local";
    observations.push_back(std::move(observation));
  }
  return observations;
}

}  // namespace

void CloudHostedWorldviewReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("status", status);
  w.member("version", version);
  w.member("provider", provider);
  w.member("lineage_id", lineage_id);
  optional_text(w, "evaluator_digest", evaluator_digest);
  optional_text(w, "package_digest", package_digest);
  w.key("latest_known_head");
  w.unsigned_integer(latest_known_head);
  w.key("projected_head");
  w.unsigned_integer(projected_head);
  w.key("replayed_observation_count");
  w.unsigned_integer(replayed_observation_count);
  w.key("diagnostics");
  w.begin_array();
  for (const auto& d : diagnostics) d.write_json(w);
  w.end_array();
  w.key("runtime_compatibility");
  runtime_compatibility.write_json(w);
  w.key("remediation");
  w.begin_array();
  for (const auto& r : remediation) w.string(r);
  w.end_array();
  optional_text(w, "hosted_observations_artifact", hosted_observations_artifact);
  optional_text(w, "hosted_export_digest", hosted_export_digest);
  optional_text(w, "managed_projection_source", managed_projection_source);
  optional_text(w, "managed_runtime_truth", managed_runtime_truth);
  w.key("managed_fact_count");
  w.unsigned_integer(facts.size());
  w.key("managed_intent_count");
  w.unsigned_integer(intents.size());
  w.key("managed_effect_count");
  w.unsigned_integer(effects.size());
  w.key("local_replay_handoff");
  w.boolean(local_replay_handoff);
  w.key("local_replay_verified");
  w.boolean(local_replay_verified);
  w.key("secret_material_persisted");
  w.boolean(secret_material_persisted);
  w.key("observations");
  w.begin_array();
  for (const auto& o : observations) o.write_json(w);
  w.end_array();
  w.end_object();
}

bool live_hosted_export_is_managed_authority(const LiveHostedExport& hosted) {
  return hosted.projection_source == "committed_shared_runtime_evaluator_output" &&
         hosted.runtime_truth == "hosted_wasm_runtime";
}

std::expected<CloudHostedWorldviewReceipt, AppCommandError> execute_cloud_hosted_worldview_command(
    const std::filesystem::path& app_path, const CloudHostedWorldviewCommand& command) {
  auto app_dir = cloud_app_dir(app_path);
  if (!app_dir) return std::unexpected(app_dir.error());
  const CloudPaths paths = cloud_paths(*app_dir);

  auto session = load_session(paths.session);
  if (!session) {
    UnavailableParts parts;
    parts.diagnostics.push_back(cloud_target_diagnostic("cloud.auth.unauthenticated", "error",
                                                        "Sign in to Tesmar Cloud before reading a hosted worldview."));
    parts.remediation = "Sign in to Tesmar Cloud and retry hosted worldview refresh.";
    parts.evaluator_digest = command.evaluator_digest;
    parts.error = session.error();
    parts.version = std::string(kLocalCloudCellVersion);
    parts.provider = "none";
    parts.lineage_id = command.lineage_id;
    parts.status = "target_unavailable";
    return cloud_hosted_worldview_unavailable_receipt(std::move(parts));
  }
  const bool live = is_live_session(session->management_plane_url);
  const std::string version(cloud_receipt_version(session->management_plane_url));

  auto target = execute_cloud_observation_target_command(app_path, {std::nullopt, command.lineage_id});
  if (!target) return std::unexpected(target.error());
  auto cell = load_cell_state(paths.local_cell);
  if (!cell) return std::unexpected(cell.error());

  const std::uint64_t latest_known_head =
      target->target.current_observation_head.value_or(cloud_observation_head(*cell, command.lineage_id));
  const std::optional<std::string> evaluator_digest =
      target->target.evaluator_digest ? target->target.evaluator_digest : command.evaluator_digest;
  const std::optional<std::string> package_digest = target->target.package_digest;

  auto unavailable = [&](std::vector<CloudObservationTargetDiagnostic> diagnostics, std::string_view remediation,
                         std::string status, std::uint64_t head) {
    UnavailableParts parts;
    parts.diagnostics = std::move(diagnostics);
    parts.remediation = std::string(remediation);
    parts.evaluator_digest = evaluator_digest;
    parts.package_digest = package_digest;
    parts.version = version;
    parts.provider = session->provider;
    parts.lineage_id = command.lineage_id;
    parts.status = std::move(status);
    parts.latest_known_head = head;
    return cloud_hosted_worldview_unavailable_receipt(std::move(parts));
  };

  std::vector<CloudObservationTargetDiagnostic> diagnostics = target->diagnostics;
  if (target->target.evaluator_digest && command.evaluator_digest &&
      *target->target.evaluator_digest != *command.evaluator_digest) {
    diagnostics.push_back(cloud_target_diagnostic("cloud.worldview.evaluator_mismatch", "error",
                                                  "Requested hosted evaluator '" + *command.evaluator_digest +
                                                      "', but the selected cloud activation is " +
                                                      *target->target.evaluator_digest + "."));
  }

  // Token problems do not block a read: the refresh issues its own short-lived token.
  bool blocked = false;
  bool offline = false;
  for (const auto& d : diagnostics) {
    if (d.severity != "error" || d.code == "cloud.runtime_token_missing" || d.code == "cloud.runtime_token_revoked" ||
        d.code == "cloud.runtime_scope_missing") {
      continue;
    }
    blocked = true;
    offline = offline || d.code == "cloud.runtime_unavailable";
  }
  if (blocked) {
    return unavailable(std::move(diagnostics), kResolveTargetRemediation, offline ? "offline" : "target_unavailable",
                       latest_known_head);
  }

  auto snapshot = AppSnapshot::load_with_redaction_mode(*app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  const bool package_matches = evaluator_digest && *evaluator_digest == snapshot->evaluator_digest && package_digest &&
                               *package_digest == snapshot->package_digest;
  if (!package_matches && !live) {
    diagnostics.push_back(
        cloud_target_diagnostic("cloud.worldview.local_package_stale", "warning", std::string(kStalePackageWithheld)));
    return unavailable(std::move(diagnostics), kStalePackageRemediation, "lagging", latest_known_head);
  }

  const std::uint64_t target_head = command.target_head.value_or(0);
  LiveHostedExport current;
  std::optional<std::string> last_error;
  if (live) {
    const auto deadline = std::chrono::steady_clock::now() + kRefreshDeadline;
    while (true) {
      auto loaded = load_live_hosted_export(app_path, command.lineage_id);
      if (!loaded) {
        last_error = message(loaded.error());
      } else {
        current = std::move(*loaded);
        if (current.observations.size() >= target_head) break;
        last_error.reset();
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kRefreshPause);
    }
  } else {
    current.observations = local_hosted_observations(*cell, command.lineage_id);
  }

  const auto count = static_cast<std::uint64_t>(current.observations.size());
  if (count > latest_known_head) {
    diagnostics.push_back(cloud_target_diagnostic("cloud.worldview.head_ahead_of_target", "warning",
                                                  "Hosted export returned more observations than the cached target "
                                                  "head."));
  }
  if (count < target_head) {
    if (last_error) {
      diagnostics.push_back(
          cloud_target_diagnostic("cloud.worldview.refresh_failed", "warning",
                                  "Hosted worldview refresh could not reach the target head: " + *last_error));
    } else {
      diagnostics.push_back(cloud_target_diagnostic("cloud.worldview.projection_lag", "warning",
                                                    "Hosted worldview projection is behind the requested head " +
                                                        std::to_string(target_head) + "; latest available head is " +
                                                        std::to_string(count) + "."));
    }
    return unavailable(std::move(diagnostics), kLagRemediation, "lagging", latest_known_head);
  }

  if (!package_matches) {
    if (!live_hosted_export_is_managed_authority(current)) {
      diagnostics.push_back(cloud_target_diagnostic("cloud.worldview.local_package_stale", "warning",
                                                    std::string(kStalePackageWithheld)));
      return unavailable(std::move(diagnostics), kStalePackageRemediation, "lagging",
                         std::max(latest_known_head, count));
    }
    diagnostics.push_back(cloud_target_diagnostic(
        "cloud.worldview.local_package_stale", "info",
        "The local app no longer matches the selected cloud activation package; hosted production is using the "
        "deployed managed cloud projection."));
  }

  for (const auto& d : current.diagnostics) diagnostics.push_back(d);

  std::vector<RuntimeCompatibilityDiagnostic> receipt_diagnostics;
  for (const auto& observation : current.observations) {
    auto payload = core::json::parse(observation.payload, {core::json::DuplicateKeys::LaterWins});
    if (!payload) continue;
    auto found = shell::runtime_version::validate_platform_receipt_payload(observation.kind, *payload);
    if (!found) continue;
    found->message += " Observation reference: " + observation.ref + ".";
    diagnostics.push_back(cloud_target_diagnostic(found->code, severity_word(found->severity), found->message));
    receipt_diagnostics.push_back(std::move(*found));
  }

  if (current.shared_runtime_error) {
    diagnostics.push_back(
        cloud_target_diagnostic(std::string(as_str(hosted_runtime_error_code(*current.shared_runtime_error))), "error",
                                "Hosted shared runtime failed: " + *current.shared_runtime_error));
  }
  if (current.runtime_role == "degraded") {
    diagnostics.push_back(cloud_target_diagnostic("E_HOSTED_EVALUATOR_TRAP", "error",
                                                  "Hosted shared runtime reported degraded execution for this "
                                                  "projection."));
  }

  if (auto remembered = remember_cloud_lineage_head(paths.local_cell, command.lineage_id, count); !remembered) {
    return std::unexpected(remembered.error());
  }
  auto written =
      write_hosted_observations_export(*app_dir, snapshot->redaction_policy, command.lineage_id, current.observations);
  if (!written) return std::unexpected(written.error());

  CloudHostedWorldviewReceipt receipt;
  receipt.runtime_compatibility = cloud_runtime_compatibility_for_activation(
      *session, target->live_activation, target->runtime.management_plane_available,
      target->runtime.runtime_cell_available, receipt_diagnostics);
  if (current.runtime_compatibility && receipt.runtime_compatibility.diagnostics.empty()) {
    receipt.runtime_compatibility = std::move(*current.runtime_compatibility);
  }
  receipt.status = "available";
  receipt.version = version;
  receipt.provider = session->provider;
  receipt.lineage_id = command.lineage_id;
  receipt.evaluator_digest = evaluator_digest;
  receipt.package_digest = package_digest;
  receipt.latest_known_head = latest_known_head;
  receipt.projected_head = count;
  receipt.replayed_observation_count = count;
  receipt.diagnostics = std::move(diagnostics);
  receipt.hosted_observations_artifact = written->relative_path;
  receipt.hosted_export_digest = current.hosted_export_digest ? current.hosted_export_digest : written->digest;
  receipt.managed_projection_source = current.projection_source;
  receipt.managed_runtime_truth = current.runtime_truth;
  receipt.facts = std::move(current.facts);
  receipt.intents = std::move(current.intents);
  receipt.effects = std::move(current.effects);
  receipt.observations = std::move(current.observations);
  return receipt;
}

}  // namespace tesmar::cli::app::cloud
