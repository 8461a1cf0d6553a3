#include "cli/cloud/runtime_compatibility_session.hpp"

#include "cli/cloud/client.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace rv = shell::runtime_version;

std::optional<rv::RuntimeIdentity> identity_from(const std::expected<core::json::Value, AppCommandError>& answer) {
  if (!answer || answer->is_null()) return std::nullopt;
  auto identity = rv::runtime_identity_from_json(*answer);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

}  // namespace

bool cloud_runtime_cell_available(const CloudSession& session) {
  if (!is_live_session(session.management_plane_url)) return true;
  CloudHttpRequest request;
  request.method = "GET";
  request.url = without_trailing_slashes(session.runtime_cell_url) + "/healthz";
  auto answer = cloud_http_exchange(request);
  return answer.has_value() && answer->status < 400;
}

std::optional<rv::RuntimeIdentity> runtime_cell_identity_for_session(const CloudSession& session, bool fetch) {
  if (!fetch) return std::nullopt;
  if (!is_live_session(session.management_plane_url)) return rv::cloud_runtime_cell_identity();
  return identity_from(http_json_request("GET",
                                         without_trailing_slashes(session.runtime_cell_url) + "/v0/runtime-identity",
                                         std::nullopt, std::nullopt, {200}, "http get"));
}

rv::RuntimeCompatibilityReport cloud_runtime_compatibility_report_for_session(
    const CloudSession& session, std::optional<std::uint64_t> activation_epoch,
    std::optional<std::string> evaluator_digest, std::optional<std::string> package_digest, bool management_available,
    bool runtime_cell_available, std::vector<rv::RuntimeCompatibilityDiagnostic> diagnostics) {
  rv::RuntimeCompatibilityInput in;
  in.local_identity = rv::local_cli_runtime_identity();
  if (management_available) {
    if (!is_live_session(session.management_plane_url)) {
      in.management_identity = rv::cloud_management_runtime_identity();
    } else {
      in.management_identity =
          identity_from(live_management_json_request(session, "GET", "/api/v0/runtime-identity", std::nullopt, {200}));
    }
  }
  in.runtime_cell_identity = runtime_cell_identity_for_session(session, runtime_cell_available);
  if (runtime_cell_available) {
    in.hosted_evaluator_identity = rv::hosted_evaluator_runtime_identity();
    in.effect_broker_identity = rv::managed_effect_broker_runtime_identity();
  }
  in.activation_epoch = activation_epoch;
  in.evaluator_digest = std::move(evaluator_digest);
  in.package_digest = std::move(package_digest);
  in.management_available = management_available;
  in.runtime_cell_available = runtime_cell_available;
  in.diagnostics = std::move(diagnostics);
  return rv::runtime_compatibility_report(std::move(in));
}

rv::RuntimeCompatibilityReport cloud_runtime_compatibility_for_activation(
    const CloudSession& session, const std::optional<CloudActivationRecord>& activation, bool management_available,
    bool runtime_cell_available, std::vector<rv::RuntimeCompatibilityDiagnostic> diagnostics) {
  std::optional<std::uint64_t> epoch;
  std::optional<std::string> evaluator, package;
  if (activation) {
    epoch = activation->activation_epoch;
    evaluator = activation->evaluator_digest;
    package = activation->package_digest;
  }
  return cloud_runtime_compatibility_report_for_session(session, epoch, std::move(evaluator), std::move(package),
                                                        management_available, runtime_cell_available,
                                                        std::move(diagnostics));
}

}  // namespace tesmar::cli::app::cloud
