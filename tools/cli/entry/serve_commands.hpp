// The arms of the long-running server commands: `serve` starts the development server from its
// options (the bearer token read from the variable `--auth-token-env` names), prints the launch
// receipt or the Serving line and serves until Ctrl-C; `studio serve` starts it on a loopback
// address with a fresh token and prints the launch record the Studio reads from its child.
#pragma once

#include <expected>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/grammar/records.hpp"
#include "cli/serve/server.hpp"

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> run_serve(const grammar::Command::Serve& command);
std::expected<void, app::AppCommandError> run_studio_serve(const std::string& addr, bool allow_local_auth_fixture,
                                                           bool json);

// The server bounds from the environment: TESMAR_SERVE_MAX_BODY_BYTES,
// TESMAR_SERVE_MAX_CONNECTIONS, TESMAR_SERVE_MAX_STUDIO_EVENTS and TESMAR_SERVE_MAX_STUDIO_JOBS
// (positive decimal numbers), the defaults otherwise.
std::expected<serve::ServeLimits, app::AppCommandError> serve_limits_from_environment();

// "Serving {app_id} at http://{listen_addr} auth=required|auth=loopback-only".
std::string serving_line(const serve::ServeReceipt& receipt);

}  // namespace tesmar::cli::entry
