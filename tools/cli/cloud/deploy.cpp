#include "cli/cloud/deploy.hpp"

#include "cli/app/artifact_files.hpp"
#include "cli/app/hosted_chat_liveness.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/cloud/client.hpp"
#include "cli/cloud/credential_provisioning.hpp"
#include "cli/cloud/deployment_gate.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/runtime_compatibility_session.hpp"
#include "core/digest/encoding.hpp"
#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
namespace rv = shell::runtime_version;
using core::json::Object;
using core::json::Value;

// A record written through its own writer, as a generic value (keys then in byte order).
template <class Record>
Value tree_of(const Record& record) {
  auto w = core::json::Writer::tree();
  record.write_json(w);
  return w.take_value();
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

void CloudArtifactReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("package_digest", package_digest);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_artifact", package_artifact);
  w.member("package_artifact_digest", package_artifact_digest);
  w.member("verification_bundle", verification_bundle);
  w.member("verification_status", verification_status_text(verification_status));
  w.member("redaction_status", redaction_status);
  w.end_object();
}

CloudArtifactReceipt cloud_artifact_receipt(const CloudDeploymentRecord& r) {
  return {r.package_digest,      r.evaluator_digest,    r.package_artifact, r.package_artifact_digest,
          r.verification_bundle, r.verification_status, r.redaction_status};
}

void CloudDeployReceipt::write_json(core::json::Writer& w) const {
  const auto& r = record;
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("schema_version", r.schema_version);
  w.member("project_id", r.project_id);
  w.member("app_id", r.app_id);
  w.member("environment_id", r.environment_id);
  w.member("lineage_id", r.lineage_id);
  w.member("evaluator_digest", r.evaluator_digest);
  w.member("package_digest", r.package_digest);
  w.member("source_app_identity", r.source_app_identity);
  w.member("redaction_status", r.redaction_status);
  w.member("package_artifact", r.package_artifact);
  w.member("package_artifact_digest", r.package_artifact_digest);
  w.key("artifact_receipt");
  cloud_artifact_receipt(r).write_json(w);
  w.key("effect_capabilities");
  w.begin_array();
  for (const auto& c : r.effect_capabilities) c.write_json(w);
  w.end_array();
  w.key("effect_broker");
  r.effect_broker.write_json(w);
  w.member("verification_status", verification_status_text(r.verification_status));
  w.member("verification_bundle", r.verification_bundle);
  w.key("compatibility");
  r.compatibility.write_json(w);
  w.key("runtime_identity");
  r.runtime_identity.write_json(w);
  w.key("runtime_compatibility");
  r.runtime_compatibility.write_json(w);
  w.member("target_cell_package_admission", "target_cell_package_admitted");
  w.member("hosted_evaluator_readiness", "hosted_generic_wasm_evaluator_ready");
  w.member("runtime_role", r.runtime_role);
  w.member("evaluator_component_digest", r.evaluator_component_digest);
  w.member("evaluator_wit_digest", r.evaluator_wit_digest);
  w.member("component_abi_version", r.component_abi_version);
  w.member("runtime_profile_digest", r.runtime_profile_digest);
  w.member("local_verification_role", "parity_verification_evidence_only");
  w.member("deployed_at", r.deployed_at);
  w.end_object();
}

std::string format_cloud_verification_failure(const verify::VerificationRun& run) {
  std::string fixtures;
  for (const auto& f : run.summary.fixtures) {
    if (f.passed && f.golden_matched && f.deterministic) continue;
    if (!fixtures.empty()) fixtures += "; ";
    fixtures += f.fixture + "(passed=" + bool_text(f.passed) + ", golden_matched=" + bool_text(f.golden_matched) +
                ", deterministic=" + bool_text(f.deterministic) +
                ", invariant_violations=" + std::to_string(f.invariant_violation_count) + ")";
  }
  std::string checks;
  std::size_t failed_checks = 0;
  for (const auto& c : run.checks) {
    if (c.status != verify::VerificationStatus::Failed) continue;
    ++failed_checks;
    if (!checks.empty()) checks += "; ";
    checks += c.name + ": " + c.detail;
  }
  return "local verification failed; refusing to publish to cloud. failed_fixtures=" +
         std::to_string(run.summary.failed_fixture_count) + " [" + fixtures +
         "]; failed_checks=" + std::to_string(failed_checks) + " [" + checks +
         "]; invariant_violations=" + std::to_string(run.summary.invariant_violation_count) +
         "; bundle=" + run.summary.bundle_path;
}

std::expected<void, AppCommandError> publish_live_deployment(const CloudSession& session,
                                                             const CloudDeploymentRecord& record,
                                                             const fs::path& package_path, const fs::path& bundle_path,
                                                             bool selected_for_live) {
  const std::string package = TESMAR_TRY(read_artifact_bytes(package_path));
  const std::string bundle_digest = TESMAR_TRY(file_artifact_digest(bundle_path));
  Object body;
  body.emplace("app_id", record.app_id);
  body.emplace("artifact_receipt", tree_of(cloud_artifact_receipt(record)));
  body.emplace("compatibility", tree_of(record.compatibility));
  body.emplace("effect_broker", tree_of(record.effect_broker));
  core::json::Array capabilities;
  for (const auto& c : record.effect_capabilities) capabilities.push_back(tree_of(c));
  body.emplace("effect_capabilities", std::move(capabilities));
  body.emplace("environment_id", record.environment_id);
  body.emplace("evaluator_digest", record.evaluator_digest);
  body.emplace("lineage_id", record.lineage_id);
  body.emplace("organization_id", session.organization_id);
  body.emplace("package_blob_inline_b64", core::digest::base64_encode(package));
  body.emplace("package_blob_ref", "inline:" + record.package_artifact_digest);
  body.emplace("package_digest", record.package_digest);
  body.emplace("project_id", record.project_id);
  body.emplace("reason", selected_for_live ? "tesmar cloud promote" : "tesmar cloud deploy");
  body.emplace("redaction_status", record.redaction_status);
  body.emplace("schema_version", record.schema_version);
  body.emplace("selected_for_live", selected_for_live);
  body.emplace("source_app_identity", record.source_app_identity);
  body.emplace("verification_bundle_digest", bundle_digest);

  CloudHttpRequest request;
  request.method = "POST";
  request.url = without_trailing_slashes(session.management_plane_url) + "/api/v0/deployments";
  request.body = core::json::write_compact(Value(std::move(body)));
  request.bearer = session.session_token_digest;
  auto answer = cloud_http_exchange(request);
  if (!answer) return std::unexpected(cloud_error("live deployment publish failed: " + answer.error()));
  if (answer->status >= 400) {
    return std::unexpected(cloud_error("live deployment publish returned HTTP " + std::to_string(answer->status) +
                                       ": " + quoted_body(answer->body, {session.session_token_digest})));
  }
  if (answer->status != 202) {
    return std::unexpected(cloud_error("live deployment publish returned HTTP " + std::to_string(answer->status)));
  }
  auto parsed = core::json::parse(answer->body, {core::json::DuplicateKeys::LaterWins});
  if (!parsed) {
    return std::unexpected(
        cloud_error("failed to decode live deployment response: " + core::json::message(parsed.error())));
  }
  if (parsed->is_object()) {
    auto it = parsed->as_object().find("status");
    if (it != parsed->as_object().end() && it->second.is_string() && it->second.as_string() == "accepted") return {};
  }
  return std::unexpected(cloud_error("live deployment response was not accepted"));
}

std::expected<CloudDeployReceipt, AppCommandError> execute_cloud_deploy_command(const fs::path& start,
                                                                                const std::string& lineage_id) {
  const fs::path app_dir = TESMAR_TRY(cloud_app_dir(start));
  const CloudPaths paths = cloud_paths(app_dir);
  const CloudSession session = TESMAR_TRY(load_session(paths.session));
  const CloudSelection scope = TESMAR_TRY(selected_scope(session));
  const AppSnapshot snapshot =
      TESMAR_TRY(AppSnapshot::load_with_redaction_mode(app_dir, RedactionMode::ResolveCredentials));
  const fs::path package_path = TESMAR_TRY(snapshot.export_evaluation_package());
  const verify::VerificationRun run = TESMAR_TRY(snapshot.verify(std::nullopt, std::nullopt));
  fs::path bundle_path = run.summary.bundle_path;
  if (bundle_path.is_relative()) bundle_path = app_dir / bundle_path;
  if (!run.passed) return std::unexpected(cloud_error(format_cloud_verification_failure(run)));

  const auto liveness = hosted_chat_liveness_diagnostics_for_snapshot(snapshot);
  if (!liveness.empty()) {
    const auto& d = liveness.front();
    return std::unexpected(cloud_error(
        "managed Cloud hosted chat admission refused package [" + std::string(as_str(d.error_code)) +
        "]: " + d.message + "\ninterface=" + d.agent_id + "." + d.interface_id + " reply_intent=" +
        (d.reply_intent.empty() ? std::string("unknown") : d.reply_intent) + " output_relation=" + d.output_relation +
        " evaluator_digest=" + d.evaluator_digest + " package_digest=" + d.package_digest + "\n" + d.remediation));
  }

  CloudDeploymentRecord record;
  record.deployed_at = core::time::system_timestamp_utc_millis();
  record.compatibility = accepted_cloud_package_compatibility(snapshot.evaluator_digest, snapshot.package_digest);
  record.package_artifact = render_relative_path(app_dir, package_path);
  record.package_artifact_digest = TESMAR_TRY(file_artifact_digest(package_path));
  record.verification_bundle = render_relative_path(app_dir, bundle_path);
  const auto& manifest = snapshot.manifest.manifest();
  record.effect_capabilities = cloud_effect_capability_configs(manifest);
  record.effect_broker = cloud_effect_broker_state(record.effect_capabilities);

  const bool management_available = cloud_management_plane_available(session.management_plane_url);
  const bool cell_available = cloud_runtime_cell_available(session);
  auto cell_identity = runtime_cell_identity_for_session(session, cell_available);
  record.runtime_identity = cell_identity ? std::move(*cell_identity) : rv::cloud_runtime_cell_identity();
  record.runtime_compatibility =
      cloud_runtime_compatibility_report_for_session(session, std::nullopt, snapshot.evaluator_digest,
                                                     snapshot.package_digest, management_available, cell_available, {});

  record.project_id = scope.project_id;
  record.app_id = scope.app_id;
  record.environment_id = scope.environment_id;
  record.lineage_id = lineage_id;
  record.evaluator_digest = snapshot.evaluator_digest;
  record.package_digest = snapshot.package_digest;
  record.runtime_role = "wasm_authoritative";
  record.evaluator_component_digest = hosted_evaluator_component_digest();
  record.evaluator_wit_digest = rv::evaluator_wit_digest();
  record.component_abi_version = hosted_component_abi_version();
  record.runtime_profile_digest = hosted_runtime_profile_digest();
  record.source_app_identity = manifest.app_id;
  record.redaction_status = "redacted";
  record.verification_status = CloudPackageVerificationStatus::Passed;
  record.lifecycle_status = "deployed";

  TESMAR_TRY(ensure_cloud_deployment_compatibility(record, "publish"));

  const bool live = is_live_session(session.management_plane_url);
  if (live) {
    TESMAR_TRY(provision_live_managed_effect_credentials(session, record, manifest));
    TESMAR_TRY(publish_live_deployment(session, record, package_path, bundle_path, false));
  }
  auto cell = TESMAR_TRY(load_cell_state(paths.local_cell));
  cell.deployments.push_back(record);
  TESMAR_TRY(write_json(paths.local_cell, cell));
  return CloudDeployReceipt{std::string(live ? kLiveCloudManagementVersion : kLocalCloudCellVersion), session.provider,
                            std::move(record)};
}

}  // namespace tesmar::cli::app::cloud
