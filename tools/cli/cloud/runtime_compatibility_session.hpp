// Where the remote identities of a session's compatibility report come from: for a session of the
// local simulated cell the engine builds them itself (no request); for a live session the
// management plane's and the runtime cell's identities are fetched, and any failure to get one
// (transport, status, an answer that is not an identity) leaves it absent, which the report then
// names. Also the runtime cell's health probe. None of these ever fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cloud/deployment_records.hpp"
#include "cli/cloud/session_files.hpp"
#include "shell/runtime_version/compatibility_report.hpp"

namespace tesmar::cli::app::cloud {

// True without a request for a local session; else whether GET {runtime cell}/healthz answers
// below 400.
bool cloud_runtime_cell_available(const CloudSession& session);

// None when `fetch` is off; the engine's own runtime-cell identity for a local session; else the
// identity GET {runtime cell}/v0/runtime-identity answers, or none.
std::optional<shell::runtime_version::RuntimeIdentity> runtime_cell_identity_for_session(const CloudSession& session,
                                                                                         bool fetch);

shell::runtime_version::RuntimeCompatibilityReport cloud_runtime_compatibility_report_for_session(
    const CloudSession& session, std::optional<std::uint64_t> activation_epoch,
    std::optional<std::string> evaluator_digest, std::optional<std::string> package_digest, bool management_available,
    bool runtime_cell_available, std::vector<shell::runtime_version::RuntimeCompatibilityDiagnostic> diagnostics);

// The report for an activation (its epoch and digests, when one is given).
shell::runtime_version::RuntimeCompatibilityReport cloud_runtime_compatibility_for_activation(
    const CloudSession& session, const std::optional<CloudActivationRecord>& activation, bool management_available,
    bool runtime_cell_available, std::vector<shell::runtime_version::RuntimeCompatibilityDiagnostic> diagnostics);

}  // namespace tesmar::cli::app::cloud
