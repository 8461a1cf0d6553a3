// Where a session start writes its start observation (the session's own local lineage, a
// scenario file or a hosted lineage), how the admission preview request is adjusted to what a
// local preview can judge, the receipt a refused start answers with, and the warnings of a
// start preview.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/sessions/session_addressing.hpp"
#include "cli/sessions/session_start_values.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::sessions {

// The completed start target object; refused when the request's target is not an object, a
// hosted target lacks its lineage, or the kind is not one of the three served.
std::expected<core::json::Value, ServeError> agent_session_start_observation_target(
    const std::optional<std::uint64_t>& expected_head, const std::filesystem::path& app_dir, const SessionValues& ids,
    const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start, const core::json::Value* target,
    const std::optional<std::string>& derived_scenario_path);

// A scenario target loses its head members; a hosted one is judged as a local lineage that may
// be created, without head or writability.
core::json::Value agent_session_start_append_admission_preview_request(const core::json::Value& target,
                                                                       core::json::Value request);

// The denial receipt: `started` false, `append_receipt` null, the session's links and the reason.
core::json::Value session_start_denied_receipt(const SessionValues& ids, const TesmarAgentInterfaceConfig& interface,
                                               const std::string& actor_context_digest, std::string_view reason);

std::vector<core::json::Value> session_start_preview_warnings(serve::ActorContextSource source,
                                                              const std::vector<core::json::Value>& diagnostics);

}  // namespace tesmar::cli::sessions
