// `cloud deploy`: takes an app's current package to the hosted environment the session selected,
// for one lineage. It verifies the app locally, exports its evaluation package, refuses a package
// whose verification failed or whose hosted chat cannot terminate, builds the deployment record
// (package compatibility, local-versus-hosted runtime report), passes the gate for "publish", and
// then, for a live session, provisions the managed credentials and publishes the deployment to the
// management plane. In both modes the deployment is appended to the local cell file. Promote makes
// a recorded deployment live afterwards and shares the publish request (`publish_live_deployment`).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/deployment_records.hpp"
#include "cli/cloud/session_files.hpp"
#include "cli/verify/run.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudArtifactReceipt {
  std::string package_digest;
  std::string evaluator_digest;
  std::string package_artifact;
  std::string package_artifact_digest;
  std::string verification_bundle;
  CloudPackageVerificationStatus verification_status = CloudPackageVerificationStatus::Passed;
  std::string redaction_status;
  void write_json(core::json::Writer& w) const;
};

CloudArtifactReceipt cloud_artifact_receipt(const CloudDeploymentRecord& record);

struct CloudDeployReceipt {
  std::string version;  // the side that produced it: live management or the local cell
  std::string provider;
  CloudDeploymentRecord record;  // the deployment recorded; its members are the receipt's
  void write_json(core::json::Writer& w) const;
};

std::expected<CloudDeployReceipt, AppCommandError> execute_cloud_deploy_command(const std::filesystem::path& start,
                                                                                const std::string& lineage_id);

// POST {management}/api/v0/deployments with the package inline (base64), the session's bearer;
// accepted only as 202 {"status":"accepted"}. `selected_for_live` is set by promote.
std::expected<void, AppCommandError> publish_live_deployment(const CloudSession& session,
                                                             const CloudDeploymentRecord& record,
                                                             const std::filesystem::path& package_path,
                                                             const std::filesystem::path& bundle_path,
                                                             bool selected_for_live);

// "local verification failed; refusing to publish to cloud. failed_fixtures=... bundle={path}"
std::string format_cloud_verification_failure(const verify::VerificationRun& run);

}  // namespace tesmar::cli::app::cloud
