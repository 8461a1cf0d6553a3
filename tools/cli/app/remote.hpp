// Offering a command to a running `dev` session. While a session runs it holds the app loaded,
// replays its lineage on every change and counts its observations, so the commands that would
// otherwise work behind its back (replay without a lineage, verify, lineage fork, the reconcile
// and contradiction commands) first send themselves over its inspection API. A session is
// found by its descriptor file; one that does not answer costs ten attempts, 50 ms apart, and
// then the command runs locally. Called by the command functions of this module and the server.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>

#include "cli/app/app_command_error.hpp"
#include "cli/app/receipts.hpp"
#include "shell/inspection/commands.hpp"
#include "shell/inspection/wire.hpp"

namespace tesmar::cli::app {

inline constexpr int kRemoteAttempts = 10;
inline constexpr std::chrono::milliseconds kRemoteAttemptPause{50};

// The session's answer to `request` after up to ten attempts; nothing when there is no
// descriptor file or no attempt got an answer. An unreadable descriptor is the `Inspection`
// error. A descriptor is read anew at every call.
std::expected<std::optional<shell::inspection::InspectionResponse>, AppCommandError> ask_running_session(
    const std::filesystem::path& app_dir, const shell::inspection::InspectionRequest& request);

// The session's command response, marked as the session's; nothing when the caller must run
// the command itself. An error answer is "running shell rejected the command: {}", any other
// answer "running shell returned an unexpected response".
std::expected<std::optional<shell::inspection::CommandResponse>, AppCommandError> try_remote_command(
    const std::filesystem::path& app_dir, const shell::inspection::ShellCommand& command);

// Whether a session descriptor file exists: after `try_remote_command` answered nothing, a
// session that exists but did not answer.
bool session_descriptor_exists(const std::filesystem::path& app_dir);

// A session's command response as the command layer's answer (marked as the session's).
CommandExecution command_execution_from_response(shell::inspection::CommandResponse response);

}  // namespace tesmar::cli::app
